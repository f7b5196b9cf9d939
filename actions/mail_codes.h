// Results of the notice mail and of its steps. Every code other than 1 and 18
// is a failure that the access log records with its number.
#pragma once

namespace qxl::mail {

inline constexpr int kSent = 1;          // the mail was accepted and the session closed
inline constexpr int kSwitchedOff = 18;  // SendMail is "no": nothing was done

// Step results that let the sequence go on.
inline constexpr int kSocketsStarted = 800;
inline constexpr int kPrepared = 810;
inline constexpr int kTransferred = 820;
inline constexpr int kStepOk = 0;        // one exchange inside the transfer

inline constexpr int kSocketsUnavailable = 1310;
inline constexpr int kSocketsWrongVersion = 1311;
inline constexpr int kNoAtInRecipient = 1314;
inline constexpr int kUnknownHost = 1316;
inline constexpr int kNoConnection = 1317;
inline constexpr int kSendFailed = 1318;
inline constexpr int kCloseFailed = 1319;
inline constexpr int kReadFailed = 1320;    // no reply, a broken reply, or the server went away
inline constexpr int kMailFileOpenFailed = 1321;
inline constexpr int kRefused = 1322;       // the server answered 4xx or 5xx
inline constexpr int kMailFileReadFailed = 1323;

}  // namespace qxl::mail
