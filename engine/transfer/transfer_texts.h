#pragma once
// The failures of the transfer engine that have a text of their own (the display text of `Other`,
// and of a `RangeMismatch` that says what the server sent), in one place so tests compare them
// exactly. None of the `Other` ones is worth a retry: the same server gives the same answer again
// (save a proxy's refusal with a status that is, which is then a `Net`).

#include <string_view>

namespace vyk::transfer_texts {

// A response head beyond what the client takes (one line of over 100 KB, or the head over 300 KB).
inline constexpr std::string_view kHeadersTooLarge = "the server's response headers are too large";
// More redirects in a row than the client follows (a loop, as a rule).
inline constexpr std::string_view kTooManyRedirects =
    "the server redirects more than 16 times in a row";

// A redirect from an https address to one that is not, refused for the program's own services.
inline constexpr std::string_view kLeftHttps =
    "the server redirected from https to an address that is not https";

// A ranged answer (or the whole file of a known size) that the server compressed although the
// request asked for the file as it is: its bytes are not the file's bytes at those offsets.
inline constexpr std::string_view kCompressedParts =
    "the server sends the file compressed although asked not to, so it cannot be fetched in parts";
// A compressed body that could not be decoded (an encoding libcurl does not know, or broken data).
inline constexpr std::string_view kUndecodable =
    "the server sent the file compressed in a form that cannot be decoded";
// A compressed body whose stream stopped before its end, so what it decodes to is only part of the
// file. Shown after "network: " when only the connection's close ended the body.
inline constexpr std::string_view kCompressedCutOff =
    "the server's compressed answer was cut off before its end and cannot be decoded whole";

// Answers whose bytes have no place in the file (engine/transfer/range_answer.h), each saying what
// the server sent. They fail as a wrong range does, and are retried as one.
// A 206 in several parts, to a request for one range.
inline constexpr std::string_view kSeveralParts =
    "the server answered with several parts (multipart/byteranges) where one range was asked";
// A Content-Range whose last byte is not below its own total; the header's value.
inline constexpr const char* kRangePastSize =
    "the server answered with a range that ends past the file's own size (Content-Range: {})";
// A Content-Range that is not "bytes first-last/total", or ends before it starts; its value.
inline constexpr const char* kRangeUnreadable =
    "the server answered with a Content-Range that names no range of the file (Content-Range: {})";
// A 206 without Content-Range whose length is not the one asked: the bytes sent, the bytes asked.
inline constexpr const char* kPartOfOtherLength =
    "the server answered with a part of the file without saying which (no Content-Range), {} bytes "
    "where {} were asked";
// The same, with no length either.
inline constexpr std::string_view kPartUnsaid =
    "the server answered with a part of the file without saying which (no Content-Range) or how "
    "long it is";
// A compressed whole file that decodes to another length than its Content-Range announced: the
// decoded length, the announced one.
inline constexpr const char* kDecodedLength =
    "the server's compressed answer decodes to {} bytes where its Content-Range announced {}";

// An answer with two different Content-Length values (the values as sent): where its body ends is
// anyone's guess, so none of it is taken. The same server sends the same head again, so it is not
// retried.
inline constexpr const char* kTwoLengths =
    "the server sent two different lengths for one answer (Content-Length: {})";

// The server's certificate failed verification; the TLS library's own text of why.
inline constexpr const char* kCertificateNotTrusted =
    "the server's certificate is not trusted ({})";
// A proxy answered the request for a tunnel to an https server with an error: status, reason. A
// status worth a retry is shown after "network: ", for it is retried.
inline constexpr const char* kProxyRefused = "the proxy returned HTTP {} {}";

// Answers that are not HTTP, shown after "network: " and retried as network failures are: the
// link is fine, the server at it is not answering in HTTP, or the answer broke off.
// A banner of another protocol, bytes, or a status line of no known HTTP version.
inline constexpr std::string_view kNotHttp = "the server's answer is not HTTP";
// A head libcurl refused; its own words.
inline constexpr const char* kInvalidHttp = "the server's answer is not valid HTTP ({})";
// The connection closed before the blank line that ends a head.
inline constexpr std::string_view kHeadCutOff =
    "the server closed the connection before the end of its answer's head";

// Header texts that cannot be sent, refused where they are set (the settings, an add) and where a
// download starts, rather than dropped or reported as a failure of the client.
inline constexpr std::string_view kUserAgentInvalid =
    "the user agent must not hold line breaks or other control characters";
inline constexpr std::string_view kHeaderNameInvalid =
    "a request header's name may hold only letters, digits and !#$%&'*+-.^_`|~";
// The header's name.
inline constexpr const char* kHeaderValueInvalid =
    "the request header {} must not hold line breaks or other control characters";

}  // namespace vyk::transfer_texts
