#pragma once
// The texts the transfer engine logs (target vyk_engine::job) and the texts of its own failures, in
// one place so tests compare them.

namespace vyk::job_texts {

// Error text, retry number, delay.
inline constexpr const char* kFirstConnectionRetry = "first connection failed ({}); retry {} in {}";
inline constexpr const char* kConnectionRetry = "connection error ({}); retry {} in {}";
// Connections left.
inline constexpr const char* kThrottled = "server throttled; connections reduced to {}";
// The description of the failure of a worker's thread.
inline constexpr const char* kWorkerCrashed = "worker crashed: {}";

// Failures about a download's part file, shown after "disk: ". Each begins with the file's path.
// Something that is not this download's file (another download's finished file, say) stands at
// its part file's name, and is left as it is.
inline constexpr const char* kPartFileInTheWay =
    "{} is in the way: it is not this download's temporary file (move or delete it, then start "
    "the download again)";
// A link stands at the part file's name; neither it nor what it points to is touched.
inline constexpr const char* kPartFileIsLink =
    "{} is a link: a download's files are never written or moved through a link";
// The part file's name stands for another file than the one the job wrote, or for nothing.
inline constexpr const char* kPartFileReplaced =
    "{} was removed or replaced while the download ran";
// Its length now and the length its bytes reached; the progress it held is forgotten.
inline constexpr const char* kPartFileShortened =
    "{} was shortened while the download ran ({} of {} bytes left); the download starts over when "
    "started again";

// Failures about a folder a download's files go into, below the folder the user chose; each
// begins with the folder's path. A link another user made (or that leads to such a folder).
inline constexpr const char* kFolderIsLink =
    "{} is a link that another user made: a download's files are never saved through it (move or "
    "delete it, then start the download again)";
// A folder of another user's, who could change or replace what is saved in it.
inline constexpr const char* kFolderOfAnotherUser =
    "{} is a folder of another user's, who could change or replace what is saved in it: a "
    "download's files are never saved there (move or delete it, then start the download again)";
// Something that is not a folder.
inline constexpr const char* kNotAFolder = "{} is not a folder";

}  // namespace vyk::job_texts
