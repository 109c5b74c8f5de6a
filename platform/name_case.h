#pragma once
// Whether a folder's file system takes names that differ only in letter case for one name.
//
// FAT and exFAT do in every folder; ext4 and f2fs do in a folder with the casefold attribute (and
// in the folders made inside it); a FUSE, network or other file system may do either. Where the
// kernel's answer for the file system settles it, that is the answer. Otherwise the folder is
// asked: one of its names is looked up in another case, or, in a folder with no such name, a
// hidden probe file of ours (".vykcase-" and six letters) is made, looked up in upper case and
// removed again. Such an answer is kept for a while per file system, since a probe costs a few
// system calls on a slow volume.

#include <filesystem>

namespace vyk::platform {

// For a folder that does not exist yet, the nearest existing folder above it answers: the folder
// will be made on its file system and inherits its casefold attribute. When nothing can be asked
// (no folder on the way can be read, a probe file cannot be made), the answer is yes: treating two
// names as one only ever costs a numbered name, while the opposite makes two downloads write one
// file.
bool folds_name_case(const std::filesystem::path& dir);

}  // namespace vyk::platform
