#pragma once
// Claiming the output name of a stream. A stream's file name is derived from its playlist address
// once, when its pieces folder does not exist yet, and many addresses derive the same name
// (index.m3u8, master.m3u8 and playlist.m3u8 all give "video"). Two downloads in one folder must
// never share a pieces folder, or each would count the other's pieces as its own, so the derived
// name is made unique against files on disk, temporary names and the other downloads.
//
// The pieces folder itself is the claim: it is created with an exclusive mkdir, so of two jobs
// that derive the same name at the same moment only one gets it, and the other moves on to
// "video (2).ts". Downloads that have not created anything yet are known only to the manager, which
// answers for them through `NameHeldElsewhere`.

#include <filesystem>
#include <functional>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"

namespace vyk {

// Answers whether a download other than the running one has `file_name` as its file name in the
// folder `save_dir` (compared the way the manager compares paths). The manager supplies it when it
// starts a stream download; it may take the manager's locks, and is called without any record lock
// held.
using NameHeldElsewhere =
    std::function<bool(const std::string& save_dir, const std::string& file_name)>;

// The first of `wanted`, "{stem} (2){ext}", "{stem} (3){ext}", ... such that no file or folder
// named like it, like it + ".vykpart" or like it + ".vykparts" exists in `dir` and `held` (when
// given) does not claim it; creates its pieces folder (`dir`/name + ".vykparts") as the claim and
// returns the name. `dir` must exist. `Io` when a folder cannot be created for another reason than
// that it exists. A `wanted` longer than the engine's file-name limit loses bytes at the end of its
// stem first.
Result<std::string> claim_stream_name(const std::filesystem::path& dir, const std::string& wanted,
                                      const NameHeldElsewhere& held);

// The name claim_stream_name would claim, without creating anything: for a job that must make the
// name known (and saved) before its pieces folder exists. Its own exclusive mkdir then tells
// whether the name is still free.
Result<std::string> choose_stream_name(const std::filesystem::path& dir, const std::string& wanted,
                                       const NameHeldElsewhere& held);

}  // namespace vyk
