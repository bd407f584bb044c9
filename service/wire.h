#pragma once
// Names that the backup service shares with the client on the wire: request paths, parameter
// names, answer elements and status words. Each is written once, here.

namespace wire {

// Request paths (compared without letter case; the leading '/' is part of the path).
inline constexpr const char* kPathAuth = "/api/client.asmx/Auth";
inline constexpr const char* kPathFreeReg = "/api/client.asmx/FreeReg";
inline constexpr const char* kPathGetBackupSet = "/api/client.asmx/GetBackupSet";
inline constexpr const char* kPathBeginBackupJob = "/api/client.asmx/BeginBackupJob";
inline constexpr const char* kPathUpdateDir = "/api/client.asmx/UpdateDir";
inline constexpr const char* kPathUploadDir = "/api/client.asmx/UploadDir";
inline constexpr const char* kPathUpdateFile = "/api/client.asmx/UpdateFile";
inline constexpr const char* kPathEndBackupJob = "/api/client.asmx/EndBackupJob";
inline constexpr const char* kPathSendLog = "/api/client.asmx/SendLog";
inline constexpr const char* kPathGetXML = "/api/client.asmx/GetXML";
inline constexpr const char* kPathContents = "/api/bcont.aspx";
inline constexpr const char* kPathDownload = "/dnl.aspx";
inline constexpr const char* kPathUpload = "/api/upl.svc";
inline constexpr const char* kPathAdminPrefix = "/admin/";

// Query arguments.
inline constexpr const char* kArgPacked = "cu";
inline constexpr const char* kArgPackedDownload = "tbcu";
inline constexpr const char* kArgReport = "cr";
inline constexpr const char* kArgToken = "token";
inline constexpr const char* kArgAction = "action";

// Header names.
inline constexpr const char* kHeaderToken = "X-BWB-Token";
inline constexpr const char* kHeaderAdmin = "X-BWB-Admin";

// Answer elements.
inline constexpr const char* kAuthResult = "AuthResult";
inline constexpr const char* kFreeRegResult = "FreeRegResult";
inline constexpr const char* kBackupSetResult = "BackupSetResult";
inline constexpr const char* kBeginJobResult = "BeginJobResult";
inline constexpr const char* kEndJobResult = "EndJobResult";
inline constexpr const char* kUpdateDirResult = "UpdateDirResult";
inline constexpr const char* kUploadDirResult = "UploadDirResult";
inline constexpr const char* kUpdateFileResult = "UpdateFileResult";
inline constexpr const char* kUploadFileResult = "UploadFileResult";
inline constexpr const char* kSendLogResult = "SendLogResult";
inline constexpr const char* kGetXMLResult = "GetXMLResult";

// Status words.
inline constexpr const char* kOK = "OK";
inline constexpr const char* kContinue = "CONTINUE";
inline constexpr const char* kSkip = "Skip";
inline constexpr const char* kRestartUpload = "RestartUpload";
inline constexpr const char* kExpired = "Expired";
inline constexpr const char* kLoginFailed = "LoginFailed";
inline constexpr const char* kAccountLocked = "AccountLocked";
inline constexpr const char* kAccountBlocked = "AccountBlocked";
inline constexpr const char* kDuplicateEmail = "DuplicateEmail";
inline constexpr const char* kBadParam = "BadParam";
inline constexpr const char* kLimitReached = "LimitReached";
inline constexpr const char* kNoSlot = "NoSlot";
inline constexpr const char* kMultiple = "Multiple";
inline constexpr const char* kInvalidCall = "InvalidCall";
inline constexpr const char* kFolderNotFound = "FolderNotFound";
inline constexpr const char* kFileNotFound = "FileNotFound";
inline constexpr const char* kError = "ERROR";

// Server message type that tells the client its storage limit is reached.
inline constexpr int kApiMsgLimitReached = 2;

// Listing section lines.
inline constexpr const char* kListFolders = "[FOLDERS]";
inline constexpr const char* kListFiles = "[FILES]";
inline constexpr const char* kListEnd = "[END]";

// The namespace of the upload service's SOAP messages and the Content-ID prefix of our answers.
inline constexpr const char* kServiceNamespace = "http://brimstow.invalid/backup/";
inline constexpr const char* kSoapEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kAddressingNs = "http://www.w3.org/2005/08/addressing";

}  // namespace wire
