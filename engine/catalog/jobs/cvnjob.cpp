/*
 * Holds a scheduled job as a configuration object: its schedule, the name of the user it runs as,
 * and a routine body. Property changes mark the object modified only when a value really differs,
 * and that mark also stamps the routine version. The run user is stored by name, and the pointer
 * is a cache looked up again when the authorization epoch moves. Save and Load share one field
 * order, while GetCreateSQL rebuilds the same state as a statement. Compile needs the catalog of
 * the job root's database, which it hands to the routine first.
 */
#include "engine/catalog/jobs/cvnjob.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnselection.h"
#include "engine/catalog/security/cvnsecurityroot.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

constexpr TCVNInfoColumn kJobColumns[] = {
    InfoVarChar(u"Name", 40, true),
    InfoClob(u"Description", false),
    InfoClob(u"Attributes", false),
    InfoColumn(u"Version", CVN_TYPE_DECIMAL, 19, 2),
    InfoVarChar(u"Category", 15, true),
    InfoVarChar(u"UserName", 40, true),
    InfoColumn(u"StartDate", CVN_TYPE_DATE),
    InfoColumn(u"EndDate", CVN_TYPE_DATE),
    InfoVarChar(u"Type", 15, true),
    InfoColumn(u"Interval", CVN_TYPE_INTEGER),
    InfoVarChar(u"Days", 60, true),
    InfoColumn(u"DayNumber", CVN_TYPE_INTEGER),
    InfoVarChar(u"DayOfMonth", 15, true),
    InfoVarChar(u"Months", 60, true),
    InfoColumn(u"StartTime", CVN_TYPE_TIME),
    InfoColumn(u"EndTime", CVN_TYPE_TIME),
    InfoClob(u"Definition", false),
    InfoColumn(u"LastRun", CVN_TYPE_TIMESTAMP),
    InfoColumn(u"NextRun", CVN_TYPE_TIMESTAMP),
    InfoColumn(u"Enabled", CVN_TYPE_BOOLEAN),
    InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true),
};
// Refers to a column of kJobColumns by its text, so renaming that column means changing both.
constexpr std::u16string_view kNameIndex[] = {u"Name"};

// Kinds for which Load reads an empty weekday set as all seven days.
bool ConsidersEveryDay(int32_t runType) {
  return runType == jrDaily || runType == jrHourly || runType == jrEveryHours || runType == jrEveryMinutes;
}

TCVNString Literal(std::u16string_view text) { return QuoteSQLName(text, u'\''); }

}  // namespace

// The callers here test the result for null and skip their work without a root.
TCVNJobRoot* JobRoot(const TCVNConfigObject& object) {
  return RequiredSeam<TCVNJobRoot>(object.Config(), "TCVNJobRoot");
}

// The routine exists from construction on, so the other methods use FDefinition without a null
// test.
TCVNJob::TCVNJob(TCVNConfigRoot* ownerConfig)
    : TCVNLockableConfigObject(ownerConfig),
      FDefinition(std::make_unique<TCVNJobRoutine>(this)),
      FRoutineVersion(GetConfigVersion()) {}

TCVNJob::~TCVNJob() = default;

// The compare and the store are one atomic step: of several threads calling at once, one sees
// false turn to true and may run the job, and the others get false.
bool TCVNJob::TryBeginRun() noexcept {
  bool expected = false;
  return FInProgress.compare_exchange_strong(expected, true);
}

// An equal value returns before SetModified. Setting an interval of 5 to 5 therefore leaves the
// object unmodified and causes no write of the configuration file.
template <typename T>
void TCVNJob::Change(T& field, T value) {
  if (field == value) return;
  field = value;
  SetModified(true);
}

void TCVNJob::SetUserVersion(int64_t value) { Change(FUserVersion, value); }
void TCVNJob::SetRunType(int32_t value) { Change(FSchedule.RunType, value); }
void TCVNJob::SetStartDate(int32_t value) { Change(FSchedule.StartDate, value); }
void TCVNJob::SetEndDate(int32_t value) { Change(FSchedule.EndDate, value); }
void TCVNJob::SetInterval(int32_t value) { Change(FSchedule.Interval, value); }
void TCVNJob::SetDayNumber(int32_t value) { Change(FSchedule.DayNumber, value); }
void TCVNJob::SetDayOfMonth(int32_t value) { Change(FSchedule.DayOfMonth, value); }
void TCVNJob::SetDayOfWeek(int32_t value) { Change(FSchedule.DayOfWeek, value); }
void TCVNJob::SetLastRun(int64_t value) { Change(FSchedule.LastRun, value); }
void TCVNJob::SetLockSlot(int32_t value) { Change(FLockSlot, value); }

// A view and the stored string are different types, which Change cannot take, so the same
// compare-then-mark rule is written out here.
void TCVNJob::SetRunCategory(std::u16string_view value) {
  if (value == FRunCategory) return;
  FRunCategory = value;
  SetModified(true);
}

// Milliseconds are set before the comparison, so a time that differs from the stored one only in
// its milliseconds is no change.
void TCVNJob::SetStartTime(int32_t value) {
  SetTimeMilliseconds(value, 0);
  Change(FSchedule.StartTime, value);
}

// The end is put at millisecond 999 where the start gets 0, so the window includes the whole of
// its last second: 17:00:00 ends at 17:00:00.999.
void TCVNJob::SetEndTime(int32_t value) {
  SetTimeMilliseconds(value, 999);
  Change(FSchedule.EndTime, value);
}

// Days count from 1 but the array from 0: day 7 reads index 6. The range test comes first because
// the index itself is unchecked.
bool TCVNJob::Days(int32_t day) const {
  if (day < 1 || day > 7) throw std::out_of_range("TCVNJob::Days: day outside 1..7");
  return FSchedule.Days[static_cast<size_t>(day - 1)];
}

void TCVNJob::SetDays(int32_t day, bool value) {
  if (day < 1 || day > 7) throw std::out_of_range("TCVNJob::SetDays: day outside 1..7");
  Change(FSchedule.Days[static_cast<size_t>(day - 1)], value);
}

bool TCVNJob::Months(int32_t month) const {
  if (month < 1 || month > 12) throw std::out_of_range("TCVNJob::Months: month outside 1..12");
  return FSchedule.Months[static_cast<size_t>(month - 1)];
}

void TCVNJob::SetMonths(int32_t month, bool value) {
  if (month < 1 || month > 12) throw std::out_of_range("TCVNJob::SetMonths: month outside 1..12");
  Change(FSchedule.Months[static_cast<size_t>(month - 1)], value);
}

// A user that was not found is searched for again on each call, since a null cache never satisfies
// the epoch test. Null also results when there is no security root.
TCVNUser* TCVNJob::RunUser() {
  TCVNSecurityRoot* root = SecurityRoot(*this);
  if (root == nullptr) return nullptr;
  // A cached user is only good for the authorization epoch it was found in.
  if (FRunUser != nullptr && FRunUserEpoch == root->AuthorizationEpoch()) return FRunUser;
  FRunUser = static_cast<TCVNUser*>(root->Users().FindByName(FRunUserName, false));
  FRunUserEpoch = root->AuthorizationEpoch();
  return FRunUser;
}

// The cache is refreshed even when the name stays the same, because the caller may pass a new
// object for the same user. A name differing only in case keeps the stored spelling and does not
// mark the job modified.
void TCVNJob::SetRunUser(TCVNUser& value) {
  FRunUser = &value;
  if (TCVNSecurityRoot* root = SecurityRoot(*this)) FRunUserEpoch = root->AuthorizationEpoch();
  if (SameTextIgnoreCase(value.NameField(), FRunUserName)) return;
  FRunUserName = value.NameField();
  SetModified(true);
}

// A job whose user cannot be found is disabled before the root is told, so the handler already
// sees the disabled state.
bool TCVNJob::CheckRunUser() {
  if (RunUser() != nullptr) return true;
  SetEnabled(false);
  if (TCVNJobRoot* root = JobRoot(*this))
    root->DoJobDisabled(*this, FormatError(TCVNErrorTemplate::NotExists, {u"user", FRunUserName}));
  return false;
}

// A loaded job keeps its old routine version until its first change. Clearing the flag leaves the
// stamp alone.
void TCVNJob::SetModified(bool value) {
  TCVNLockableConfigObject::SetModified(value);
  if (value) FRoutineVersion = GetConfigVersion();
}

// Only the pointer is dropped. FRunUserName stays, so RunUser can find the user again.
void TCVNJob::ClearReferences() {
  TCVNLockableConfigObject::ClearReferences();
  FRunUser = nullptr;
  FPrepareError.store(false);
}

void TCVNJob::Validate() {
  TCVNLockableConfigObject::Validate();
  // DayNumber counts only while DayOfMonth is 0. A monthly job with DayOfMonth 0 and DayNumber 32
  // is refused; with a nonzero DayOfMonth the 32 is not looked at.
  if (FSchedule.RunType == jrMonthly && FSchedule.DayOfMonth == 0 &&
      (FSchedule.DayNumber < 1 || FSchedule.DayNumber > 31))
    DayNumberError();
}

void TCVNJob::DayNumberError() const {
  RaiseMetadataError(FormatError(TCVNErrorTemplate::ReasonDayNumber, {u"1", u"31"}));
  // Makes sure that control never returns to Validate as if the job were valid.
  throw std::logic_error("RaiseMetadataError returned");
}

void TCVNJob::Compile() {
  TCVNJobRoot* root = JobRoot(*this);
  if (root == nullptr) return;
  TCVNDatabaseContainer& database = root->JobDatabase();
  auto* catalog = dynamic_cast<TCVNCatalog*>(database.Catalog());
  if (catalog == nullptr) database.CatalogNotReadError();
  // The routine must know its catalog before it compiles.
  FDefinition->SetCatalog(catalog);
  FDefinition->Compile();
}

void TCVNJob::Decompile() { FDefinition->Decompile(); }

// The slot is saved with the job, so sessions that load the same job arrive at the same lock
// space.
TCVNLockSpace TCVNJob::GetLockSpace(TCVNLockType lockType) const { return JobLockSpace(FLockSlot, lockType); }

TCVNString TCVNJob::GetCreateSQL(bool, bool, bool) const {
  std::vector<TCVNString> lines;
  lines.push_back(u"CREATE JOB " + QuoteSQLName(NameField()));
  // The stored name even when the user is gone: the statement must not make
  // the job run as anyone else.
  lines.push_back(u"RUN AS " + QuoteSQLName(FRunUser != nullptr ? FRunUser->NameField() : FRunUserName));
  lines.push_back(u"FROM DATE " + Literal(DateToString(FSchedule.StartDate)) + u" TO DATE " +
                  Literal(DateToString(FSchedule.EndDate)));
  const TCVNString schedule = FSchedule.ScheduleSQL();
  if (!schedule.empty()) lines.push_back(schedule);
  lines.push_back(u"BETWEEN TIME " + Literal(TimeToString(FSchedule.StartTime)) + u" AND TIME " +
                  Literal(TimeToString(FSchedule.EndTime)));
  if (!FRunCategory.empty()) lines.push_back(u"CATEGORY " + Literal(FRunCategory));
  const TCVNString& text = FDefinition->Expression();
  // Text ahead of the first BEGIN is left out, since the clauses above replace it. For "X BEGIN
  // END" the position is 2 and "BEGIN END" is written; without a BEGIN the whole text is used.
  const size_t begin = text.find(u"BEGIN");
  lines.push_back(TrimSQLText(begin == TCVNString::npos ? std::u16string_view(text)
                                                        : std::u16string_view(text).substr(begin)));
  if (!Description().empty()) lines.push_back(u"DESCRIPTION " + Literal(TrimSQLText(Description())));
  lines.push_back(u"VERSION " + CurrencyToSQL(FUserVersion, 2));
  if (!Attributes().empty()) lines.push_back(u"ATTRIBUTES " + Literal(TrimSQLText(Attributes())));
  return JoinLines(lines, static_cast<int32_t>(lines.size()));
}

TCVNString TCVNJob::GetDropSQL(bool, bool) const { return u"DROP JOB " + QuoteSQLName(NameField()); }

// Copies fields directly, so the source's routine version survives instead of being restamped by
// SetModified. The cached user is dropped because it may belong to another configuration; RunUser
// looks the name up in this one. The lock slot is not taken over. A source that is not a job gives
// only its base part.
void TCVNJob::Assign(const TCVNConfigObject& fromObject, bool copyReferences) {
  TCVNLockableConfigObject::Assign(fromObject, copyReferences);
  const auto* from = dynamic_cast<const TCVNJob*>(&fromObject);
  if (from == nullptr) return;
  FUserVersion = from->FUserVersion;
  FRunUserName = from->FRunUserName;
  FRunUser = nullptr;
  FRunCategory = from->FRunCategory;
  FSchedule = from->FSchedule;
  FDefinition->Assign(*from->FDefinition, copyReferences);
  FRoutineVersion = from->FRoutineVersion;
}

// The order and types written here are the file format: Load reads them back in the same sequence,
// so a field added or moved here must change there too. The user goes out as a name, never as a
// pointer.
void TCVNJob::Save(TCVNMemoryStream& stream, bool crcOnly) {
  TCVNLockableConfigObject::Save(stream, crcOnly);
  stream.WriteCurrency(FUserVersion);
  stream.WriteString(FRunUserName);
  stream.WriteString(FRunCategory);
  for (int32_t value : {FSchedule.RunType, FSchedule.StartDate, FSchedule.EndDate, FSchedule.StartTime,
                        FSchedule.EndTime, FSchedule.Interval})
    stream.WriteInteger(value);
  for (bool day : FSchedule.Days) stream.WriteBoolean(day);
  for (int32_t value : {FSchedule.DayNumber, FSchedule.DayOfMonth, FSchedule.DayOfWeek})
    stream.WriteInteger(value);
  for (bool month : FSchedule.Months) stream.WriteBoolean(month);
  FDefinition->Save(stream);
  stream.WriteLargeInt(FSchedule.LastRun);
  stream.WriteCurrency(FRoutineVersion);
  stream.WriteInteger(FLockSlot);
}

void TCVNJob::Load(TCVNMemoryStream& stream) {
  TCVNLockableConfigObject::Load(stream);
  const bool current = GetConfigVersion() >= CVN_VERSION_2_04;
  // Streams before 2.04 lack this field. Reading it anyway would shift every later field, so a
  // fixed value is used.
  FUserVersion = current ? stream.ReadCurrency() : 10000;
  FRunUserName = stream.ReadString();
  FRunCategory = stream.ReadString();
  for (int32_t* value : {&FSchedule.RunType, &FSchedule.StartDate, &FSchedule.EndDate, &FSchedule.StartTime,
                         &FSchedule.EndTime, &FSchedule.Interval})
    *value = stream.ReadInteger();
  for (bool& day : FSchedule.Days) day = stream.ReadBoolean();
  // These kinds count every weekday unless told otherwise.
  if (ConsidersEveryDay(FSchedule.RunType) &&
      std::none_of(FSchedule.Days.begin(), FSchedule.Days.end(), [](bool day) { return day; }))
    FSchedule.Days.fill(true);
  for (int32_t* value : {&FSchedule.DayNumber, &FSchedule.DayOfMonth, &FSchedule.DayOfWeek})
    *value = stream.ReadInteger();
  for (bool& month : FSchedule.Months) month = stream.ReadBoolean();
  FDefinition->Load(stream);
  FSchedule.LastRun = stream.ReadLargeInt();
  // For an older stream nothing is read and the version already in the object stays.
  if (current) FRoutineVersion = stream.ReadCurrency();
  // The slot comes from the file and later selects a lock space, so it is checked against the
  // highest slot first.
  FLockSlot = CheckedLockSlot(stream.ReadInteger(), CVN_MAX_LOCK_SLOT);
}

// Strings count two bytes per UTF-16 unit: names of 5 and 6 units add 22 bytes.
int32_t TCVNJob::GetMemorySize() {
  return TCVNLockableConfigObject::GetMemorySize() +
         static_cast<int32_t>((FRunUserName.size() + FRunCategory.size()) * 2 + FDefinition->GetMemorySize());
}

// The type test keeps another kind of object with the same name from matching. The name comparison
// is needed because the pointer is null until RunUser or SetRunUser fills it.
bool TCVNJob::IsRunUser(const TCVNConfigObject& object) const {
  return dynamic_cast<const TCVNUser*>(&object) != nullptr &&
         (FRunUser == &object || SameTextIgnoreCase(object.NameField(), FRunUserName));
}

void TCVNJob::AddReferenceDependency(TCVNConfigObject& referencedObject) {
  if (IsRunUser(referencedObject)) referencedObject.GetDependencies().AddReference(*this);
}

// The match uses the name the object still carries or the cached pointer, which is why the new
// name comes separately.
void TCVNJob::ChangeReferencedName(TCVNConfigObject& referencedObject, std::u16string_view newName) {
  if (!IsRunUser(referencedObject)) return;
  FRunUserName = newName;
  SetModified(true);
}

// The job itself stays. Clearing the name as well as the pointer keeps a user created later under
// the old name from becoming its run user.
void TCVNJob::DropReferencedObject(TCVNConfigObject& referencedObject) {
  if (!IsRunUser(referencedObject)) return;
  FRunUserName.clear();
  FRunUser = nullptr;
  SetModified(true);
}

// Built on the first call and shared by all later ones.
const TCVNInfoTable& TCVNJobs::InfoTable() {
  static const TCVNInfoTable table{u"Jobs", kJobColumns, kNameIndex};
  return table;
}

std::unique_ptr<TCVNConfigObject> TCVNJobs::CreateObject() { return std::make_unique<TCVNJob>(Config()); }

}  // namespace cvn
