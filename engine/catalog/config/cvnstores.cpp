/*
 * Builds, compares, copies, stores and scripts the settings of a store, and defines the system
 * tables for stores, their privileges and their files. A store starts either empty, to be filled
 * by Load, or with the defaults of a new one; the setters then change it and mark it modified only
 * when a value really differs. Assign, Save and Load each walk the same fields by hand, so a new
 * persistent field has to be added to all three, and at the same place in Save and Load.
 * GetCreateSQL turns the fields back into a statement, leaving out settings that equal their
 * defaults.
 */
#include "engine/catalog/config/cvnstores.h"

#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// The column arrays here have static storage, so the table built from them in InfoTable may refer
// to them for the life of the process. Some names differ from the fields: HostName is shown as
// Host. Address has 16 characters, enough for dotted IPv4 text, which needs at most 15.
constexpr TCVNInfoColumn kStoreColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoVarChar(u"Type", 15, true),
    InfoVarChar(u"Path", 255, true),
    InfoVarChar(u"Address", 16, true),
    InfoVarChar(u"Host", 60, true),
    InfoColumn(u"Port", CVN_TYPE_INTEGER),
    InfoVarChar(u"Service", 60, true),
    InfoVarChar(u"UserName", 40, true),
    InfoVarChar(u"Password", 60, false),
    InfoVarChar(u"RemoteStore", 40, true),
    InfoVarChar(u"Signature", 60, false),
    InfoColumn(u"Encrypted", CVN_TYPE_BOOLEAN),
    InfoVarChar(u"EncryptionPassword", 60, false),
    InfoColumn(u"Compression", CVN_TYPE_INTEGER),
    InfoColumn(u"Timeout", CVN_TYPE_INTEGER),
    InfoColumn(u"Ping", CVN_TYPE_BOOLEAN),
    InfoColumn(u"PingInterval", CVN_TYPE_INTEGER),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
constexpr TCVNInfoColumn kFileColumns[] = {
    InfoVarChar(u"Name", 255, true),
    InfoColumn(u"CreatedOn", CVN_TYPE_TIMESTAMP),
    InfoColumn(u"ModifiedOn", CVN_TYPE_TIMESTAMP),
    InfoColumn(u"Size", CVN_TYPE_BIGINT),
};
// Index entries repeat column names as plain text and nothing checks them at compile time, so
// renaming a column means changing its entry here too.
constexpr std::u16string_view kNameIndex[] = {u"Name"};
constexpr std::u16string_view kFileIndexes[] = {u"Name", u"CreatedOn", u"ModifiedOn"};

// The constructor and GetCreateSQL share the compression, time-out and ping defaults. They must
// stay the same numbers in both, because an omitted clause stands for the value a new store gets.
// The port is different: any port other than zero is written, 12010 included.
constexpr int32_t kDefaultPort = 12010;
constexpr int32_t kDefaultCompression = 6;
constexpr int32_t kDefaultTimeout = 180;
constexpr int32_t kDefaultPingInterval = 30;

// The text is replaced before it is quoted, so a hidden value never reaches the statement while
// its clause keeps its place.
TCVNString Literal(std::u16string_view text, bool hidden) { return QuoteSQLName(hidden ? u"" : text, u'\''); }
TCVNString QuotedName(std::u16string_view text, bool hidden) { return QuoteSQLName(hidden ? u"" : text); }

}  // namespace

// The table is built on the first call, which C++ makes safe between threads, and lives until the
// program ends. GetTableName can therefore return a view of its name.
const TCVNInfoTable& TCVNStorePrivileges::InfoTable() {
  static const TCVNInfoTable table = PrivilegesInfoTable(u"StorePrivileges");
  return table;
}

TCVNStore::TCVNStore(TCVNConfigRoot* ownerConfig)
    : TCVNPrivilegedConfigObject(ownerConfig, nullptr, std::make_unique<TCVNStorePrivileges>(ownerConfig)) {}

// The store type is left at 0, so GetCreateSQL writes neither a LOCAL nor a REMOTE clause until
// SetStoreType has been called.
TCVNStore::TCVNStore(TCVNConfigRoot* ownerConfig, TCVNUser* ownerUser)
    : TCVNPrivilegedConfigObject(ownerConfig, ownerUser, std::make_unique<TCVNStorePrivileges>(ownerConfig)),
      FAddress(u"127.0.0.1"),
      FPort(kDefaultPort),
      FCompression(kDefaultCompression),
      FTimeout(kDefaultTimeout),
      FPing(true),
      FPingInterval(kDefaultPingInterval) {
  // The secrets are fetched through this object, so they are assigned in the body, once the base
  // class has been constructed with its configuration.
  const TCVNEngineSecrets& secrets = EngineSecrets(*this);
  FSignature = secrets.DefaultSignature;
  FEncryptionPassword = secrets.DefaultEncryptionPassword;
}

// With ignoreCase, a value that differs only in letter case returns early: the old spelling stays
// and the modified flag is untouched.
void TCVNStore::SetText(TCVNString& field, std::u16string_view value, bool ignoreCase) {
  if (ignoreCase ? SameTextIgnoreCase(field, value) : field == value) return;
  field = value;
  SetModified(true);
}

// Both arguments must deduce the same T, so a setter's parameter has to have exactly the type of
// its field.
template <typename T>
void TCVNStore::SetValue(T& field, T value) {
  if (field == value) return;
  field = value;
  SetModified(true);
}

void TCVNStore::SetStoreType(int32_t value) { SetValue(FStoreType, value); }
void TCVNStore::SetPath(std::u16string_view value) { SetText(FPath, value, false); }
void TCVNStore::SetInMemory(bool value) { SetValue(FInMemory, value); }
void TCVNStore::SetAddress(std::u16string_view value) { SetText(FAddress, value, true); }
void TCVNStore::SetHostName(std::u16string_view value) { SetText(FHostName, value, true); }
void TCVNStore::SetService(std::u16string_view value) { SetText(FService, value, true); }
void TCVNStore::SetUserName(std::u16string_view value) { SetText(FUserName, value, true); }
void TCVNStore::SetRemoteStore(std::u16string_view value) { SetText(FRemoteStore, value, true); }
void TCVNStore::SetPort(int32_t value) { SetValue(FPort, value); }
void TCVNStore::SetSignature(std::u16string_view value) { SetText(FSignature, value, false); }
void TCVNStore::SetEncryptionPassword(std::u16string_view value) {
  SetText(FEncryptionPassword, value, false);
}
void TCVNStore::SetPassword(std::u16string_view value) { SetText(FPassword, value, false); }
void TCVNStore::SetEncrypted(bool value) { SetValue(FEncrypted, value); }
void TCVNStore::SetCompression(int32_t value) { SetValue(FCompression, value); }
void TCVNStore::SetTimeout(int32_t value) { SetValue(FTimeout, value); }
void TCVNStore::SetPing(bool value) { SetValue(FPing, value); }
void TCVNStore::SetPingInterval(int32_t value) { SetValue(FPingInterval, value); }
void TCVNStore::SetLockSlot(int32_t value) { SetValue(FLockSlot, value); }

// The list is explicit: a further store privilege is granted here only once its number is added.
void TCVNStore::GrantAllPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  for (int32_t number : {prSelect, prCreate, prAlter, prDrop}) GrantPrivilege(effectiveUser, grantTo, number);
}

void TCVNStore::GrantRestrictedPrivileges(TCVNUser* effectiveUser, TCVNAuthorization* grantTo) {
  if (!SystemObject()) GrantPrivilege(effectiveUser, grantTo, prSelect);
}

// The test is for any privilege at all, not for prSelect, so a result holding only prCreate still
// counts as visible.
bool TCVNStore::ObjectVisible(const TCVNUser& effectiveUser) {
  CheckDynamicCreation();
  return ComputeEffectivePrivileges(effectiveUser) != 0;
}

// Fields are copied directly, without the setters, so nothing here compares values or calls
// SetModified. The lock slot and session isolation keep the target's own values.
void TCVNStore::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNPrivilegedConfigObject::Assign(fromObject, copyReferences);
  // For an object of another class the cast gives null, and only the base class part is copied.
  const auto* from = dynamic_cast<const TCVNStore*>(&fromObject);
  if (!from) return;
  FStoreType = from->FStoreType;
  FPath = from->FPath;
  FInMemory = from->FInMemory;
  FAddress = from->FAddress;
  FHostName = from->FHostName;
  FPort = from->FPort;
  FService = from->FService;
  FSignature = from->FSignature;
  FEncrypted = from->FEncrypted;
  FEncryptionPassword = from->FEncryptionPassword;
  FCompression = from->FCompression;
  FTimeout = from->FTimeout;
  FPing = from->FPing;
  FPingInterval = from->FPingInterval;
  FUserName = from->FUserName;
  FPassword = from->FPassword;
  FRemoteStore = from->FRemoteStore;
}

// The values carry no names or tags in the stream; their order is the format. Swapping two lines
// here without the same swap in Load would put values into the wrong fields.
void TCVNStore::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNPrivilegedConfigObject::Save(stream, crcOnly);
  stream.WriteInteger(FStoreType);
  stream.WriteString(FPath);
  stream.WriteBoolean(FInMemory);
  stream.WriteString(FAddress);
  stream.WriteString(FHostName);
  stream.WriteInteger(FPort);
  stream.WriteString(FService);
  stream.WriteString(FSignature);
  stream.WriteBoolean(FEncrypted);
  stream.WriteString(FEncryptionPassword);
  stream.WriteInteger(FCompression);
  stream.WriteInteger(FTimeout);
  stream.WriteBoolean(FPing);
  stream.WriteInteger(FPingInterval);
  stream.WriteString(FUserName);
  stream.WriteString(FPassword);
  stream.WriteString(FRemoteStore);
  stream.WriteInteger(FLockSlot);
}

void TCVNStore::Load(TCVNMemoryStream& stream) {
  TCVNPrivilegedConfigObject::Load(stream);
  FStoreType = stream.ReadInteger();
  FPath = stream.ReadString();
  FInMemory = stream.ReadBoolean();
  FAddress = stream.ReadString();
  FHostName = stream.ReadString();
  FPort = stream.ReadInteger();
  FService = stream.ReadString();
  FSignature = stream.ReadString();
  FEncrypted = stream.ReadBoolean();
  FEncryptionPassword = stream.ReadString();
  FCompression = stream.ReadInteger();
  FTimeout = stream.ReadInteger();
  FPing = stream.ReadBoolean();
  FPingInterval = stream.ReadInteger();
  FUserName = stream.ReadString();
  FPassword = stream.ReadString();
  FRemoteStore = stream.ReadString();
  // The slot comes from stored data and later selects the lock range in GetLockSpace, so it passes
  // through CheckedLockSlot with its upper bound instead of being taken as read.
  FLockSlot = CheckedLockSlot(stream.ReadInteger(), CVN_MAX_LOCK_SLOT);
}

TCVNString TCVNStore::GetCreateSQL(bool, bool, bool restricted) const {
  const TCVNEngineSecrets& secrets = EngineSecrets(*this);
  std::vector<TCVNString> lines{u"CREATE STORE " + QuoteSQLName(NameField()) + u" AS"};
  if (FStoreType == CVN_STORE_LOCAL) {
    lines.push_back(u"LOCAL PATH " + Literal(FPath, restricted));
  } else if (FStoreType == CVN_STORE_REMOTE) {
    if (!FAddress.empty())
      lines.push_back(u"REMOTE ADDRESS " + Literal(FAddress, restricted));
    else
      lines.push_back(u"REMOTE HOST " + Literal(FHostName, restricted));
    // Port 0 means that the service name is used. The choice looks at the real port even in
    // restricted text, so port 12010 gives PORT 0 there and not a SERVICE clause.
    if (FPort != 0)
      lines.push_back(u"PORT " + IntToStr16(restricted ? 0 : FPort));
    else
      lines.push_back(u"SERVICE " + Literal(FService, restricted));
    lines.push_back(u"USER " + QuotedName(FUserName, restricted));
    lines.push_back(u"PASSWORD " + Literal(FPassword, restricted));
    lines.push_back(u"STORE " + QuotedName(FRemoteStore, restricted));
    // A signature equal to the engine's default is left out, so the default secret is not written
    // into scripts; the encryption password below follows the same rule.
    if (!FSignature.empty() && FSignature != secrets.DefaultSignature)
      lines.push_back(u"SIGNATURE " + Literal(FSignature, restricted));
    if (FEncrypted) lines.emplace_back(u"ENCRYPTED");
    if (!FEncryptionPassword.empty() && FEncryptionPassword != secrets.DefaultEncryptionPassword)
      lines.push_back(u"ENCRYPTION PASSWORD " + Literal(FEncryptionPassword, restricted));
    // Compression 9 with time-out 180 gives COMPRESSION 9 and no TIMEOUT line.
    if (FCompression != kDefaultCompression) lines.push_back(u"COMPRESSION " + IntToStr16(FCompression));
    if (FTimeout != kDefaultTimeout) lines.push_back(u"TIMEOUT " + IntToStr16(FTimeout));
    if (FPing && FPingInterval != kDefaultPingInterval) lines.push_back(u"PING " + IntToStr16(FPingInterval));
  }
  return JoinCreateText(std::move(lines), Description(), Attributes());
}

TCVNString TCVNStore::GetDropSQL(bool, bool) const { return u"DROP STORE " + QuoteSQLName(NameField()); }

// The path counts two bytes for each UTF-16 unit, so a path of 100 units adds 200 to the base
// figure.
int32_t TCVNStore::GetMemorySize() {
  return TCVNPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int32_t>(FPath.size());
}

const TCVNInfoTable& TCVNStores::InfoTable() {
  static const TCVNInfoTable table{u"Stores", kStoreColumns, kNameIndex};
  return table;
}

// Starting empty loses nothing, because Load assigns every stored field.
std::unique_ptr<TCVNConfigObject> TCVNStores::CreateObject() { return std::make_unique<TCVNStore>(Config()); }

std::unique_ptr<TCVNPrivilegedConfigObject> TCVNStores::CreatePrivilegedObject(TCVNUser* ownerUser) {
  return std::make_unique<TCVNStore>(Config(), ownerUser);
}

const TCVNInfoTable& TCVNStoreFiles::InfoTable() {
  static const TCVNInfoTable table{u"Files", kFileColumns, kFileIndexes};
  return table;
}

}  // namespace cvn
