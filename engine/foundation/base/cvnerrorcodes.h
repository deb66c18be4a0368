#pragma once
// The engine's error codes and the one table of their message templates.
//
// A code is the contract with clients: the server returns it in error replies
// and scripts re-raise it unchanged. Each template belongs to exactly one code;
// a code may have several (a short form, a long form naming the parent object,
// and the reasons that fill its trailing "(%s)"). Templates hold "%s"
// placeholders only and are filled with FormatStr.

#include <cstdint>
#include <span>
#include <string_view>

namespace cvn {

// Metadata and updates
inline constexpr int32_t CVN_ERROR_METADATA = 100;
inline constexpr int32_t CVN_ERROR_UPDATE = 101;
// Rules on objects
inline constexpr int32_t CVN_ERROR_SYSTEM_OBJECT = 200;
inline constexpr int32_t CVN_ERROR_REFERENCED = 201;
inline constexpr int32_t CVN_ERROR_OBJECT = 202;
// Locks on objects
inline constexpr int32_t CVN_ERROR_LOCK_OBJECT = 300;
inline constexpr int32_t CVN_ERROR_UNLOCK_OBJECT = 301;
// Object existence and state
inline constexpr int32_t CVN_ERROR_EXISTS = 400;
inline constexpr int32_t CVN_ERROR_NOT_FOUND = 401;
inline constexpr int32_t CVN_ERROR_NOT_OPEN = 402;
inline constexpr int32_t CVN_ERROR_READ_ONLY = 403;
inline constexpr int32_t CVN_ERROR_TRANSACTION = 404;
inline constexpr int32_t CVN_ERROR_MAX_OBJECTS = 405;
inline constexpr int32_t CVN_ERROR_INVALID_IDENTIFIER = 406;
inline constexpr int32_t CVN_ERROR_FULL = 407;
inline constexpr int32_t CVN_ERROR_OPEN = 408;
inline constexpr int32_t CVN_ERROR_CONFIG_PATH = 409;
// Sessions, users and the server
inline constexpr int32_t CVN_ERROR_LOGIN_REQUIRED = 500;
inline constexpr int32_t CVN_ERROR_LOGIN = 501;
inline constexpr int32_t CVN_ERROR_ADMIN_REQUIRED = 502;
inline constexpr int32_t CVN_ERROR_PRIVILEGE = 503;
inline constexpr int32_t CVN_ERROR_MAX_SESSIONS = 504;
inline constexpr int32_t CVN_ERROR_SERVER_STATE = 505;
inline constexpr int32_t CVN_ERROR_LOCK_SESSION_MANAGER = 506;
// Files
inline constexpr int32_t CVN_ERROR_FILE_MANAGER = 600;
inline constexpr int32_t CVN_ERROR_CORRUPT = 601;
// SQL compiling and debugging
inline constexpr int32_t CVN_ERROR_COMPILE = 700;
inline constexpr int32_t CVN_ERROR_DEBUGGER = 701;
// Statements, routines, views, import and export
inline constexpr int32_t CVN_ERROR_STATEMENT = 900;
inline constexpr int32_t CVN_ERROR_ROUTINE = 901;
inline constexpr int32_t CVN_ERROR_VIEW = 902;
inline constexpr int32_t CVN_ERROR_IMPORT = 904;
inline constexpr int32_t CVN_ERROR_EXPORT = 905;
// Cursors, rows and values
inline constexpr int32_t CVN_ERROR_CURSOR = 1000;
inline constexpr int32_t CVN_ERROR_FILTER = 1001;
inline constexpr int32_t CVN_ERROR_LOCATE = 1002;
inline constexpr int32_t CVN_ERROR_CURSOR_STREAM = 1003;
inline constexpr int32_t CVN_ERROR_CONSTRAINT = 1004;
inline constexpr int32_t CVN_ERROR_LOCK_ROW = 1005;
inline constexpr int32_t CVN_ERROR_UNLOCK_ROW = 1006;
inline constexpr int32_t CVN_ERROR_ROW_DELETED = 1007;
inline constexpr int32_t CVN_ERROR_ROW_MODIFIED = 1008;
inline constexpr int32_t CVN_ERROR_ROW_CONSTRAINED = 1009;
inline constexpr int32_t CVN_ERROR_ROW_NOT_VISIBLE = 1010;
inline constexpr int32_t CVN_ERROR_VALUE = 1011;
inline constexpr int32_t CVN_ERROR_ROW_CORRUPT = 1012;
// Client and server
inline constexpr int32_t CVN_ERROR_CONNECT = 1100;
inline constexpr int32_t CVN_ERROR_CONNECTION_LOST = 1101;
inline constexpr int32_t CVN_ERROR_CLIENT_CONNECTION_LOST = 1102;
inline constexpr int32_t CVN_ERROR_INVALID_REQUEST = 1103;
inline constexpr int32_t CVN_ERROR_ADDRESS_BLOCKED = 1104;
inline constexpr int32_t CVN_ERROR_ENCRYPTION_REQUIRED = 1105;
inline constexpr int32_t CVN_ERROR_SESSION_NOT_FOUND = 1107;
inline constexpr int32_t CVN_ERROR_SESSION_CURRENT = 1108;
// Compression
inline constexpr int32_t CVN_ERROR_COMPRESS = 1200;
inline constexpr int32_t CVN_ERROR_UNCOMPRESS = 1201;
// Backup, restore, publishing and cached updates
inline constexpr int32_t CVN_ERROR_BACKUP = 1300;
inline constexpr int32_t CVN_ERROR_RESTORE = 1301;
inline constexpr int32_t CVN_ERROR_PUBLISH = 1302;
inline constexpr int32_t CVN_ERROR_UNPUBLISH = 1303;
inline constexpr int32_t CVN_ERROR_SAVE_UPDATES = 1304;
inline constexpr int32_t CVN_ERROR_LOAD_UPDATES = 1305;
inline constexpr int32_t CVN_ERROR_STORE = 1306;
inline constexpr int32_t CVN_ERROR_CACHE_UPDATES = 1307;
// Format strings
inline constexpr int32_t CVN_ERROR_FORMAT_STRING = 1400;
// An exception from outside the engine crossing the server or the client components.
inline constexpr int32_t CVN_ERROR_FOREIGN = 9999;

// Every message template, named. "InParent" marks the long form that names the
// object's parent; "Reason" marks a text that fills the trailing "(%s)" of its
// code's outer template.
enum class TCVNErrorTemplate : int32_t {
  // 100
  Metadata,
  MetadataInParent,
  ReasonRepairRequired,
  ReasonNewerVersion,
  ReasonEncryptionStatus,
  ReasonEncryptionPassword,
  ReasonCharacterSet,
  ReasonSignature,
  ReasonHeaderIncomplete,
  ReasonHeaderNotWritten,
  ReasonUpdateCounter,
  ReasonObjectSize,
  ReasonDayNumber,
  // 101
  Update,
  ReasonFileReadOnly,
  // 200
  SystemObject,
  SystemObjectInParent,
  // 201: object [in its parent] cannot be <operation> because of dependent [in its parent]
  Referenced,
  ReferencedByObjectInParent,
  ReferencedInParent,
  ReferencedInParentByObjectInParent,
  // 202
  ObjectError,
  ReasonModuleNotLoaded,
  ReasonModuleCall,
  ReasonModuleCallFailed,
  ReasonModuleParamData,
  ReasonModuleExecution,
  ReasonModuleUnload,
  ReasonModuleType,
  ReasonModuleCharSet,
  ReasonModulesFolderMissing,
  ReasonModulePathRelative,
  ReasonModulePathParent,
  ReasonModulePathOutside,
  ReasonModuleFileKind,
  ReasonModuleFileWritable,
  ReasonModuleStatement,
  // 300, 301
  LockObject,
  LockObjectInParent,
  UnlockObject,
  UnlockObjectInParent,
  // 400 .. 409
  Exists,
  ExistsInParent,
  NotExists,
  NotExistsInParent,
  PathNotExists,
  NotOpen,
  ReadOnly,
  Transaction,
  MaxObjects,
  MaxObjectsInParent,
  InvalidIdentifier,
  InvalidIdentifierInParent,
  Full,
  CannotBeOpen,
  ConfigPathEmpty,
  // 500 .. 506
  LoginRequired,
  LoginFailed,
  ReasonBadLogin,
  AdminRequired,
  PrivilegeRequired,
  MaxSessions,
  CannotStart,
  CannotStop,
  LockSessionManager,
  // 600, 601
  FileManager,
  Corrupt,
  // 700, 701
  Compile,
  Debugger,
  // 900 .. 905
  Statement,
  UnpreparedStatement,
  Routine,
  UnpreparedProcedure,
  View,
  ReasonViewNesting,
  ReasonViewIndex,
  Import,
  Export,
  // 1000 .. 1012
  Cursor,
  CursorAt,
  ReasonReadOnlyCursor,
  ReasonClosedCursor,
  ReasonNoActiveRow,
  ReasonCursorColumnCount,
  Filter,
  Locate,
  CursorStream,
  NotNull,
  ConstraintViolated,
  ReasonNullPrimaryKey,
  ReasonDuplicateKey,
  ReasonForeignKeyNoMatch,
  ReasonForeignKeysExist,
  LockRow,
  LockKeyConstraint,
  ReasonLockKey,
  UnlockRow,
  UnlockKeyConstraint,
  RowDeleted,
  RowModified,
  RowConstrained,
  RowNotVisible,
  Value,
  ReasonTruncation,
  ReasonValueTruncation,
  ReasonOutOfRange,
  ReasonValueOutOfRange,
  ReasonConversion,
  ReasonValueConversion,
  ReasonReadOnlyTarget,
  ReasonIndexOutOfRange,
  ReasonRowReference,
  ReasonScalarQuery,
  RowCorrupt,
  // 1100 .. 1108
  Connect,
  ConnectionLost,
  ClientConnectionLost,
  InvalidRequest,
  AddressBlocked,
  EncryptionRequired,
  SessionNotFound,
  SessionCurrent,
  // 1200, 1201
  Compress,
  Uncompress,
  // 1300 .. 1307
  Backup,
  Restore,
  Publish,
  Unpublish,
  SaveUpdates,
  LoadUpdates,
  Store,
  CacheUpdates,
  // 1400
  FormatString,
  // 9999: the foreign exception's own message
  Foreign,
};

// Whether a template is a whole message or a reason for its code's outer template.
enum class TCVNErrorTemplateKind : uint8_t { Message, Reason };

struct TCVNErrorTemplateInfo {
  TCVNErrorTemplate Id;
  int32_t Code;
  TCVNErrorTemplateKind Kind;
  std::u16string_view Text;
};

// The whole table, in TCVNErrorTemplate order (entry i has Id i).
std::span<const TCVNErrorTemplateInfo> ErrorTemplates() noexcept;
const TCVNErrorTemplateInfo& ErrorTemplateInfo(TCVNErrorTemplate id) noexcept;
inline std::u16string_view ErrorTemplateText(TCVNErrorTemplate id) noexcept {
  return ErrorTemplateInfo(id).Text;
}
inline int32_t ErrorTemplateCode(TCVNErrorTemplate id) noexcept { return ErrorTemplateInfo(id).Code; }

}  // namespace cvn
