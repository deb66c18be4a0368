/*
 * Stands in for the target of DDL statements: it carries nothing out, but leaves the calls it gets
 * as text lines in Calls, in the order made. Creating and altering go in steps: a Begin method
 * hands out a new object, a working copy or the existing object, the statement edits it, and an
 * End method keeps a finished object in an Ended member for the test to inspect, or a Cancel
 * method drops it. Schema objects such as tables and views come from the Hotel catalog's default
 * schema, while users, stores, jobs and the like are built on Config. FailOn makes a chosen call
 * throw.
 */
#include "tests/engine/exec/support/support_ddlfake.h"

#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "tests/engine/catalog/support/catalog_test_support.h"

namespace cvn::test {

namespace {

// Null is an ordinary case. The End methods take their object by value, so after an End that threw
// the caller has nothing left to hand to Cancel, and the line reads, for example,
// "CancelCreateTable null".
std::u16string NameOrNull(const TCVNConfigObject* object) { return object ? object->Name() : u"null"; }

// The lists of tables, views and routines are reached through TCVNSchemaCollections. Casting to a
// reference throws std::bad_cast for a schema of another kind, and the catalog must have a default
// schema, since the pointer is dereferenced.
TCVNSchemaCollections& DefaultLists(TCVNCatalog& catalog) {
  return dynamic_cast<TCVNSchemaCollections&>(*catalog.DefaultSchema());
}

}  // namespace

TRecordingDDL::TRecordingDDL() = default;
TRecordingDDL::~TRecordingDDL() = default;

// Builds one line: the name, a blank, then the arguments joined by ", ". Call("RenameTable",
// {u"Guests", u"Visitors"}) gives "RenameTable Guests, Visitors", and a call with no arguments
// gives the bare name. The views may point to temporaries of the calling expression, as the text
// is copied before this returns.
void TRecordingDDL::Call(std::string_view name, std::initializer_list<std::u16string_view> arguments) {
  std::string line(name);
  const char* separator = " ";
  for (std::u16string_view argument : arguments) {
    line += separator + Utf16ToUtf8(argument);
    separator = ", ";
  }
  // The line is stored before the failure test, so a call that is made to fail still appears in
  // Calls.
  Calls.push_back(line);
  // FailOn may hold a bare name, which fails that method whatever its arguments, or a whole line,
  // such as "DropTable Guests", which fails just that call. Code placed after Call in a method
  // does not run then; code placed before it has already taken effect.
  if (FailOn == name || FailOn == line) throw ECVNException(CVN_ERROR_CONSTRAINT, u"Injected failure");
}

// Recording comes first, so an injected failure leaves no table behind and the caller has nothing
// to cancel. The new table belongs to the caller; nothing here enters it in Hotel.
std::unique_ptr<TCVNBaseTable> TRecordingDDL::BeginCreateTable(std::u16string_view newTableName) {
  Call("BeginCreateTable", {newTableName});
  std::unique_ptr<TCVNConfigObject> created = DefaultLists(Hotel).Tables().GetNewObject();
  created->SetName(newTableName);
  // The list hands out its members as TCVNConfigObject. The cast to the table type is unchecked
  // and relies on the list making tables; release passes the ownership on, so the object has one
  // owner throughout.
  return std::unique_ptr<TCVNBaseTable>(static_cast<TCVNBaseTable*>(created.release()));
}

// Works like BeginCreateTable on the list of temporary tables. The scope is recorded as the word
// "session" or "database" and is not stored on the table itself.
std::unique_ptr<TCVNBaseTable> TRecordingDDL::BeginCreateTemporaryTable(std::u16string_view newTableName,
                                                                        bool sessionScope) {
  Call("BeginCreateTemporaryTable", {newTableName, sessionScope ? u"session" : u"database"});
  std::unique_ptr<TCVNConfigObject> created = DefaultLists(Hotel).TemporaryTables().GetNewObject();
  created->SetName(newTableName);
  return std::unique_ptr<TCVNBaseTable>(static_cast<TCVNBaseTable*>(created.release()));
}

// The table must not be null, as its name is read. It is moved into EndedTable before Call, so a
// test can inspect it even when the call is made to fail. A later End for a table, created or
// altered, replaces it.
void TRecordingDDL::EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  EndedTable = std::move(newTable);
  Call("EndCreateTable", {EndedTable->Name()});
}

void TRecordingDDL::EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  EndedTable = std::move(newTable);
  Call("EndCreateTemporaryTable", {EndedTable->Name()});
}

// The table is destroyed when this returns, since the parameter owns it and nothing keeps it.
void TRecordingDDL::CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  Call("CancelCreateTable", {NameOrNull(newTable.get())});
}

void TRecordingDDL::CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  Call("CancelCreateTemporaryTable", {NameOrNull(newTable.get())});
}

// The query's tree is ignored: a test sees the table's name and whether rows were asked for, but
// not which query was given.
void TRecordingDDL::FillTableFromQuery(std::u16string_view tableName, TCVNExprToken&, bool withData) {
  Call("FillTableFromQuery", {tableName, withData ? u"with data" : u"no data"});
}

// The recorded order is not the parameter order: the table comes first, then the updates, then the
// store. Expected lines and FailOn texts have to follow the recorded order.
void TRecordingDDL::LoadUpdatesIntoTable(std::u16string_view updatesName, std::u16string_view storeName,
                                         std::u16string_view tableName) {
  Call("LoadUpdatesIntoTable", {tableName, updatesName, storeName});
}

// The target table is recorded first, then the source tables as one argument joined by blanks, so
// {A, B} into Guests reads "LoadPublishedUpdatesIntoTable Guests, A B". An empty list is recorded
// as "(all)".
void TRecordingDDL::LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                                  std::u16string_view tableName) {
  std::u16string tables;
  for (const std::u16string& table : tablesToLoad) tables += (tables.empty() ? u"" : u" ") + table;
  Call("LoadPublishedUpdatesIntoTable", {tableName, tables.empty() ? u"(all)" : tables});
}

// Hands out the table in Hotel itself and not a copy, so the name must be one that the catalog's
// default schema has. Edits made directly on the result change Hotel for the rest of the test;
// CreateMaintenanceTable supplies the separate copy to edit.
TCVNBaseTable& TRecordingDDL::BeginAlterTable(std::u16string_view existingTableName) {
  Call("BeginAlterTable", {existingTableName});
  return static_cast<TCVNBaseTable&>(*DefaultLists(Hotel).Tables().FindByName(existingTableName, true));
}

// The working copy is made by the list of temporary tables, marked as a maintenance table and then
// filled from the existing one. The caller owns it and passes it on to EndAlterTable or
// CancelAlterTable.
std::unique_ptr<TCVNBaseTable> TRecordingDDL::CreateMaintenanceTable(TCVNBaseTable& existingTable) {
  Call("CreateMaintenanceTable", {existingTable.Name()});
  std::unique_ptr<TCVNConfigObject> created = DefaultLists(Hotel).TemporaryTables().GetNewObject();
  auto copy = std::unique_ptr<TCVNBaseTable>(static_cast<TCVNBaseTable*>(created.release()));
  copy->SetMaintenance(true);
  copy->Assign(existingTable, true);
  return copy;
}

// The line carries the existing table's name. What the statement changed is found in EndedTable,
// and the table in Hotel is not updated from it.
void TRecordingDDL::EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) {
  EndedTable = std::move(newTable);
  Call("EndAlterTable", {existingTable.Name()});
}

// Records whether a copy was still held: "copy" if the statement gives one back, "null" if it had
// none or had already passed it to EndAlterTable.
void TRecordingDDL::CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) {
  Call("CancelAlterTable", {existingTable.Name(), newTable ? u"copy" : u"null"});
}

void TRecordingDDL::DropTable(std::u16string_view tableName) { Call("DropTable", {tableName}); }
void TRecordingDDL::RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) {
  Call("RenameTable", {existingTableName, newTableName});
}

// Sets existingTable after recording, so an injected failure leaves the caller's pointer as it
// was. The pointer refers to a table that Hotel owns, while the returned index belongs to the
// caller.
std::unique_ptr<TCVNIndex> TRecordingDDL::BeginCreateIndex(std::u16string_view tableName,
                                                           TCVNVirtualTable*& existingTable,
                                                           std::u16string_view newIndexName) {
  Call("BeginCreateIndex", {tableName, newIndexName});
  // Just the default schema's tables are searched, not its temporary tables or views, so the table
  // has to be there before the statement runs.
  existingTable = static_cast<TCVNVirtualTable*>(DefaultLists(Hotel).Tables().FindByName(tableName, true));
  std::unique_ptr<TCVNConfigObject> created = existingTable->Indexes().GetNewObject();
  created->SetName(newIndexName);
  return std::unique_ptr<TCVNIndex>(static_cast<TCVNIndex*>(created.release()));
}

// The index is kept in EndedIndex and is not added to the table, so a later BeginAlterIndex looks
// among the indexes the table had before. The backup flag is recorded as "backup" or "no backup".
void TRecordingDDL::EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex,
                                   bool backupFile) {
  EndedIndex = std::move(newIndex);
  Call("EndCreateIndex", {existingTable.Name(), EndedIndex->Name(), backupFile ? u"backup" : u"no backup"});
}

void TRecordingDDL::CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex) {
  Call("CancelCreateIndex", {existingTable.Name(), NameOrNull(newIndex.get())});
}

// Gives back three things: the table and the index as Hotel holds them, through the reference
// parameters, and a separate copy to edit as the result. The pointers are set after Call, so an
// injected failure leaves them alone.
std::unique_ptr<TCVNIndex> TRecordingDDL::BeginAlterIndex(std::u16string_view tableName,
                                                          TCVNVirtualTable*& existingTable,
                                                          std::u16string_view existingIndexName,
                                                          TCVNIndex*& existingIndex) {
  Call("BeginAlterIndex", {tableName, existingIndexName});
  existingTable = static_cast<TCVNVirtualTable*>(DefaultLists(Hotel).Tables().FindByName(tableName, true));
  existingIndex = static_cast<TCVNIndex*>(existingTable->Indexes().FindByName(existingIndexName, true));
  // The copy is filled by Assign from the existing index, so a statement that changes one property
  // starts from the present state of the others.
  std::unique_ptr<TCVNConfigObject> created = existingTable->Indexes().GetNewObject();
  created->Assign(*existingIndex, true);
  return std::unique_ptr<TCVNIndex>(static_cast<TCVNIndex*>(created.release()));
}

// Both recorded names are those of the existing objects. A change made on the copy is seen through
// EndedIndex, which EndCreateIndex also uses.
void TRecordingDDL::EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                                  std::unique_ptr<TCVNIndex> newIndex, bool backupFile) {
  EndedIndex = std::move(newIndex);
  Call("EndAlterIndex", {existingTable.Name(), existingIndex.Name(), backupFile ? u"backup" : u"no backup"});
}

void TRecordingDDL::CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                                     std::unique_ptr<TCVNIndex> newIndex) {
  Call("CancelAlterIndex", {existingTable.Name(), existingIndex.Name(), newIndex ? u"copy" : u"null"});
}

// The table and the index are not looked up, so names that Hotel does not know are recorded just
// the same. The other Drop and Rename methods work in this way too.
void TRecordingDDL::DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile) {
  Call("DropIndex", {tableName, indexName, backupFile ? u"backup" : u"no backup"});
}
void TRecordingDDL::RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                                std::u16string_view newIndexName) {
  Call("RenameIndex", {tableName, indexName, newIndexName});
}
namespace {

// Makes an object of the kind the list holds and names it. T has to be that kind, because the cast
// is unchecked: asking for a TCVNView from a list of triggers would compile and then misbehave.
// The result is owned by the caller and not entered in the list.
template <typename T>
std::unique_ptr<T> NewMember(TCVNConfigObjects& list, std::u16string_view name) {
  std::unique_ptr<TCVNConfigObject> created = list.GetNewObject();
  created->SetName(name);
  return std::unique_ptr<T>(static_cast<T*>(created.release()));
}

// A working copy for the alter methods: edits go to the copy while the existing object stays as it
// was. The list must be one that makes objects of type T, as for NewMember.
template <typename T>
std::unique_ptr<T> CopyOf(TCVNConfigObjects& list, T& existing) {
  std::unique_ptr<T> copy = NewMember<T>(list, existing.Name());
  copy->Assign(existing, true);
  return copy;
}

// Tells whether the statement gave the trigger a position: a position set to 2 reads "at 2", and
// one that was not changed reads "unplaced", whatever number the trigger holds.
std::u16string PlaceOf(const TCVNTrigger& trigger) {
  return trigger.PositionChanged() ? u"at " + IntToStr16(trigger.Position()) : u"unplaced";
}

}  // namespace

// The table is taken as a TCVNBaseTable to reach its triggers, although the caller receives it as
// a TCVNVirtualTable. It must be among the tables of Hotel's default schema.
std::unique_ptr<TCVNTrigger> TRecordingDDL::BeginCreateTrigger(std::u16string_view tableName,
                                                               TCVNVirtualTable*& existingTable,
                                                               std::u16string_view newTriggerName) {
  Call("BeginCreateTrigger", {tableName, newTriggerName});
  auto& table = static_cast<TCVNBaseTable&>(*DefaultLists(Hotel).Tables().FindByName(tableName, true));
  existingTable = &table;
  return NewMember<TCVNTrigger>(table.Triggers(), newTriggerName);
}

// The place is read from EndedTrigger, because newTrigger is empty after the move. The trigger is
// not added to the table.
void TRecordingDDL::EndCreateTrigger(TCVNVirtualTable& existingTable,
                                     std::unique_ptr<TCVNTrigger> newTrigger) {
  EndedTrigger = std::move(newTrigger);
  Call("EndCreateTrigger", {existingTable.Name(), EndedTrigger->Name(), PlaceOf(*EndedTrigger)});
}

void TRecordingDDL::CancelCreateTrigger(TCVNVirtualTable& existingTable,
                                        std::unique_ptr<TCVNTrigger> newTrigger) {
  Call("CancelCreateTrigger", {existingTable.Name(), NameOrNull(newTrigger.get())});
}

// The table and its present trigger are handed out as pointers into Hotel, and the result is a
// copy to edit. The trigger must already belong to the table, since the copy is made from it.
std::unique_ptr<TCVNTrigger> TRecordingDDL::BeginAlterTrigger(std::u16string_view tableName,
                                                              TCVNVirtualTable*& existingTable,
                                                              std::u16string_view existingTriggerName,
                                                              TCVNTrigger*& existingTrigger) {
  Call("BeginAlterTrigger", {tableName, existingTriggerName});
  auto& table = static_cast<TCVNBaseTable&>(*DefaultLists(Hotel).Tables().FindByName(tableName, true));
  existingTable = &table;
  existingTrigger = static_cast<TCVNTrigger*>(table.Triggers().FindByName(existingTriggerName, true));
  return CopyOf(table.Triggers(), *existingTrigger);
}

// The name comes from the existing trigger but the place from the edited one, so the line shows
// whether this statement moved the trigger.
void TRecordingDDL::EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                    std::unique_ptr<TCVNTrigger> newTrigger) {
  EndedTrigger = std::move(newTrigger);
  Call("EndAlterTrigger", {existingTable.Name(), existingTrigger.Name(), PlaceOf(*EndedTrigger)});
}

void TRecordingDDL::CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                       std::unique_ptr<TCVNTrigger> newTrigger) {
  Call("CancelAlterTrigger", {existingTable.Name(), existingTrigger.Name(), newTrigger ? u"copy" : u"null"});
}

// The view is made by Hotel's list of views but not entered there, so creating a view and then
// altering it by name needs the test to add it to Hotel in between.
std::unique_ptr<TCVNView> TRecordingDDL::BeginCreateView(std::u16string_view newViewName) {
  Call("BeginCreateView", {newViewName});
  return NewMember<TCVNView>(DefaultLists(Hotel).Views(), newViewName);
}

void TRecordingDDL::EndCreateView(std::unique_ptr<TCVNView> newView) {
  EndedView = std::move(newView);
  Call("EndCreateView", {EndedView->Name()});
}

void TRecordingDDL::CancelCreateView(std::unique_ptr<TCVNView> newView) {
  Call("CancelCreateView", {NameOrNull(newView.get())});
}

// existingView points to the view in Hotel and is set after Call, so it is untouched when the call
// is made to fail. The statement edits the returned copy.
std::unique_ptr<TCVNView> TRecordingDDL::BeginAlterView(std::u16string_view existingViewName,
                                                        TCVNView*& existingView) {
  Call("BeginAlterView", {existingViewName});
  existingView = static_cast<TCVNView*>(DefaultLists(Hotel).Views().FindByName(existingViewName, true));
  return CopyOf(DefaultLists(Hotel).Views(), *existingView);
}

// EndedView holds the edited copy; the view in Hotel keeps its old definition. EndCreateView uses
// the same member, so a test reads it before the next view is ended.
void TRecordingDDL::EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  EndedView = std::move(newView);
  Call("EndAlterView", {existingView.Name()});
}

void TRecordingDDL::CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  Call("CancelAlterView", {existingView.Name(), newView ? u"copy" : u"null"});
}

// Functions and procedures come from separate lists but share TCVNRoutine and the End and Cancel
// methods. In Calls the Begin line is what tells the two kinds apart.
std::unique_ptr<TCVNRoutine> TRecordingDDL::BeginCreateFunction(std::u16string_view newFunctionName) {
  Call("BeginCreateFunction", {newFunctionName});
  return NewMember<TCVNRoutine>(DefaultLists(Hotel).Functions(), newFunctionName);
}

std::unique_ptr<TCVNRoutine> TRecordingDDL::BeginCreateProcedure(std::u16string_view newProcedureName) {
  Call("BeginCreateProcedure", {newProcedureName});
  return NewMember<TCVNRoutine>(DefaultLists(Hotel).Procedures(), newProcedureName);
}

// The routine must not be null. It is kept before recording, so EndedRoutine is set even when this
// call throws.
void TRecordingDDL::EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  EndedRoutine = std::move(newRoutine);
  Call("EndCreateRoutine", {EndedRoutine->Name()});
}

void TRecordingDDL::CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  Call("CancelCreateRoutine", {NameOrNull(newRoutine.get())});
}

// The function is searched in the list of functions alone; a procedure of the same name is not
// found here. The caller gets a pointer to the existing routine and a copy to edit.
std::unique_ptr<TCVNRoutine> TRecordingDDL::BeginAlterFunction(std::u16string_view functionName,
                                                               TCVNRoutine*& existingRoutine) {
  Call("BeginAlterFunction", {functionName});
  existingRoutine = static_cast<TCVNRoutine*>(DefaultLists(Hotel).Functions().FindByName(functionName, true));
  return CopyOf<TCVNRoutine>(DefaultLists(Hotel).Functions(), *existingRoutine);
}

// The counterpart of BeginAlterFunction for the list of procedures; both are finished by
// EndAlterRoutine or CancelAlterRoutine.
std::unique_ptr<TCVNRoutine> TRecordingDDL::BeginAlterProcedure(std::u16string_view procedureName,
                                                                TCVNRoutine*& existingRoutine) {
  Call("BeginAlterProcedure", {procedureName});
  existingRoutine =
      static_cast<TCVNRoutine*>(DefaultLists(Hotel).Procedures().FindByName(procedureName, true));
  return CopyOf<TCVNRoutine>(DefaultLists(Hotel).Procedures(), *existingRoutine);
}

// Records the existing routine's name without its kind. The edited copy replaces whatever routine
// was ended before it.
void TRecordingDDL::EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) {
  EndedRoutine = std::move(newRoutine);
  Call("EndAlterRoutine", {existingRoutine.Name()});
}

void TRecordingDDL::CancelAlterRoutine(TCVNRoutine& existingRoutine,
                                       std::unique_ptr<TCVNRoutine> newRoutine) {
  Call("CancelAlterRoutine", {existingRoutine.Name(), newRoutine ? u"copy" : u"null"});
}

void TRecordingDDL::DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
  Call("DropTrigger", {tableName, triggerName});
}
void TRecordingDDL::RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                                  std::u16string_view newTriggerName) {
  Call("RenameTrigger", {tableName, triggerName, newTriggerName});
}
void TRecordingDDL::DropView(std::u16string_view viewName) { Call("DropView", {viewName}); }
void TRecordingDDL::RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) {
  Call("RenameView", {existingViewName, newViewName});
}
void TRecordingDDL::DropFunction(std::u16string_view functionName) { Call("DropFunction", {functionName}); }
void TRecordingDDL::RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) {
  Call("RenameFunction", {functionName, newFunctionName});
}
void TRecordingDDL::DropProcedure(std::u16string_view procedureName) {
  Call("DropProcedure", {procedureName});
}
void TRecordingDDL::RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName) {
  Call("RenameProcedure", {procedureName, newProcedureName});
}

// Writes to Calls directly instead of through Call, so FailOn cannot make the logging of an error
// throw an error of its own. An engine exception is recorded with its code and another exception
// with 9999: a std::runtime_error under function code 12 reads "LogException 12, 9999".
void TRecordingDDL::LogException(const std::exception& error, int32_t functionCode) {
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  Calls.push_back("LogException " + std::to_string(functionCode) + ", " +
                  std::to_string(engineError ? engineError->ErrorCode() : 9999));
}

// Users are built on Config directly and not by a list of Hotel. The name is not checked against
// earlier users, so creating the same one twice gives two separate objects.
std::unique_ptr<TCVNUser> TRecordingDDL::BeginCreateUser(std::u16string_view newUserName) {
  Call("BeginCreateUser", {newUserName});
  auto user = std::make_unique<TCVNUser>(&Config);
  user->SetName(newUserName);
  return user;
}

// The user must not be null. The line holds just the name; a test reads the other properties from
// EndedUser.
void TRecordingDDL::EndCreateUser(std::unique_ptr<TCVNUser> newUser) {
  EndedUser = std::move(newUser);
  Call("EndCreateUser", {EndedUser->Name()});
}

void TRecordingDDL::CancelCreateUser(std::unique_ptr<TCVNUser> newUser) {
  Call("CancelCreateUser", {NameOrNull(newUser.get())});
}

// No lookup takes place: whatever name is given, a user of that name is made on the spot. It
// starts with a password, so a test can tell a statement that replaces the password from one that
// leaves it. The reference is good until the next BeginAlterUser, which destroys this user.
TCVNUser& TRecordingDDL::BeginAlterUser(std::u16string_view userName) {
  Call("BeginAlterUser", {userName});
  ExistingUser = std::make_unique<TCVNUser>(&Config);
  ExistingUser->SetName(userName);
  ExistingUser->SetPassword(u"old secret");
  return *ExistingUser;
}

// Like BeginCreateUser: the role is made on Config, belongs to the caller, and is kept in
// EndedRole once ended.
std::unique_ptr<TCVNRole> TRecordingDDL::BeginCreateRole(std::u16string_view newRoleName) {
  Call("BeginCreateRole", {newRoleName});
  auto role = std::make_unique<TCVNRole>(&Config);
  role->SetName(newRoleName);
  return role;
}

void TRecordingDDL::EndCreateRole(std::unique_ptr<TCVNRole> newRole) {
  EndedRole = std::move(newRole);
  Call("EndCreateRole", {EndedRole->Name()});
}

void TRecordingDDL::CancelCreateRole(std::unique_ptr<TCVNRole> newRole) {
  Call("CancelCreateRole", {NameOrNull(newRole.get())});
}

// Makes the role it is asked for instead of searching for one. The statement edits ExistingRole
// itself, which lives until the next BeginAlterRole.
TCVNRole& TRecordingDDL::BeginAlterRole(std::u16string_view roleName) {
  Call("BeginAlterRole", {roleName});
  ExistingRole = std::make_unique<TCVNRole>(&Config);
  ExistingRole->SetName(roleName);
  return *ExistingRole;
}

// The flag is recorded by its effect on the contents, as "keep" or "delete", so a test can read
// the meaning from the line. DropStore does the same.
void TRecordingDDL::DropDatabase(std::u16string_view databaseName, bool keepContents) {
  Call("DropDatabase", {databaseName, keepContents ? u"keep" : u"delete"});
}
void TRecordingDDL::DropStore(std::u16string_view storeName, bool keepContents) {
  Call("DropStore", {storeName, keepContents ? u"keep" : u"delete"});
}
void TRecordingDDL::DropUser(std::u16string_view userName) { Call("DropUser", {userName}); }
void TRecordingDDL::DropRole(std::u16string_view roleName) { Call("DropRole", {roleName}); }
void TRecordingDDL::DropJob(std::u16string_view jobName) { Call("DropJob", {jobName}); }
void TRecordingDDL::DropModule(std::u16string_view moduleName) { Call("DropModule", {moduleName}); }
void TRecordingDDL::DropMigrator(std::u16string_view migratorName) { Call("DropMigrator", {migratorName}); }
void TRecordingDDL::DropTextFilter(std::u16string_view textFilterName) {
  Call("DropTextFilter", {textFilterName});
}
void TRecordingDDL::DropWordGenerator(std::u16string_view wordGeneratorName) {
  Call("DropWordGenerator", {wordGeneratorName});
}
void TRecordingDDL::RenameDatabase(std::u16string_view existingDatabaseName,
                                   std::u16string_view newDatabaseName) {
  Call("RenameDatabase", {existingDatabaseName, newDatabaseName});
}
void TRecordingDDL::RenameStore(std::u16string_view existingStoreName, std::u16string_view newStoreName) {
  Call("RenameStore", {existingStoreName, newStoreName});
}
void TRecordingDDL::RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName) {
  Call("RenameUser", {existingUserName, newUserName});
}
void TRecordingDDL::RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName) {
  Call("RenameRole", {existingRoleName, newRoleName});
}
void TRecordingDDL::RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) {
  Call("RenameJob", {existingJobName, newJobName});
}
void TRecordingDDL::RenameModule(std::u16string_view existingModuleName, std::u16string_view newModuleName) {
  Call("RenameModule", {existingModuleName, newModuleName});
}
void TRecordingDDL::RenameMigrator(std::u16string_view existingMigratorName,
                                   std::u16string_view newMigratorName) {
  Call("RenameMigrator", {existingMigratorName, newMigratorName});
}
void TRecordingDDL::RenameTextFilter(std::u16string_view existingTextFilterName,
                                     std::u16string_view newTextFilterName) {
  Call("RenameTextFilter", {existingTextFilterName, newTextFilterName});
}
void TRecordingDDL::RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                                        std::u16string_view newWordGeneratorName) {
  Call("RenameWordGenerator", {existingWordGeneratorName, newWordGeneratorName});
}

// Works out which privileges really change, remembering them in HeldPrivileges from call to call.
// Privileges already in the wanted state are left out of the result: granting one twice returns it
// the first time and an empty set the second time.
TCVNPrivilegeSet TRecordingDDL::ChangePrivilege(bool grant, std::u16string_view authorizationName,
                                                std::u16string_view objectName, int32_t objectType,
                                                int32_t privilege) {
  const std::u16string type = IntToStr16(objectType);
  const std::u16string number = IntToStr16(privilege);
  // One line is recorded per call, with the object type and the privilege as numbers, so prAll
  // appears as its own number and not as a line for each privilege. Being first, it also leaves
  // HeldPrivileges untouched when a failure is injected.
  Call(grant ? "GrantPrivilege" : "RevokePrivilege", {authorizationName, objectName, type, number});
  TCVNPrivilegeSet changed = 0;
  // prAll stands for the range from prSelect to prExecute, both included, and the loop relies on
  // those values being consecutive. Another privilege gives a range of one.
  const int32_t first = privilege == prAll ? prSelect : privilege;
  const int32_t last = privilege == prAll ? prExecute : privilege;
  for (int32_t n = first; n <= last; ++n) {
    // The key joins holder, object, type and privilege by blanks: for Clerk on Guests with type 3
    // and privilege 5 it is "Clerk Guests 3 5". A test that fills HeldPrivileges beforehand has to
    // use this form.
    std::u16string key = std::u16string(authorizationName) + u" " + std::u16string(objectName) + u" " + type +
                         u" " + IntToStr16(n);
    const bool held = HeldPrivileges.count(key) != 0;
    // Granting what is held and revoking what is not held are both no change, so one comparison
    // covers the two.
    if (grant == held) continue;
    if (grant)
      HeldPrivileges.insert(std::move(key));
    else
      HeldPrivileges.erase(key);
    IncludePrivilege(changed, n);
  }
  return changed;
}
TCVNPrivilegeSet TRecordingDDL::GrantPrivilege(std::u16string_view authorizationName,
                                               std::u16string_view objectName, int32_t objectType,
                                               int32_t privilegeToGrant) {
  return ChangePrivilege(true, authorizationName, objectName, objectType, privilegeToGrant);
}
TCVNPrivilegeSet TRecordingDDL::RevokePrivilege(std::u16string_view authorizationName,
                                                std::u16string_view objectName, int32_t objectType,
                                                int32_t privilegeToRevoke) {
  return ChangePrivilege(false, authorizationName, objectName, objectType, privilegeToRevoke);
}
// The answer is whatever the test has set in TableSound; the table itself is not looked at. The
// second argument reads "structure" or "all".
bool TRecordingDDL::VerifyTable(std::u16string_view tableName, bool structureOnly) {
  Call("VerifyTable", {tableName, structureOnly ? u"structure" : u"all"});
  return TableSound;
}
// Returns the same TableSound as VerifyTable and does not change it, so a repair does not make a
// later verification succeed unless the test sets the member.
bool TRecordingDDL::RepairTable(std::u16string_view tableName, bool structureOnly) {
  Call("RepairTable", {tableName, structureOnly ? u"structure" : u"all"});
  return TableSound;
}
// The flag is written as one word here, "nobackup", while the index methods write "no backup";
// expected lines have to match the form in use.
void TRecordingDDL::OptimizeTable(std::u16string_view tableName, std::u16string_view indexName,
                                  bool backupFiles) {
  Call("OptimizeTable", {tableName, indexName, backupFiles ? u"backup" : u"nobackup"});
}
void TRecordingDDL::EmptyTable(std::u16string_view tableName, bool ignoreConstraints) {
  Call("EmptyTable", {tableName, ignoreConstraints ? u"ignore" : u"check"});
}
// Records the names of the parameters but not their values. Each argument of the tree needs a left
// token holding the name; names are joined by blanks, so arguments a and b give "a b", and a tree
// without arguments gives an empty text.
void TRecordingDDL::Migrate(std::u16string_view migratorName, TCVNExprToken& parameters, bool migrateData,
                            std::u16string_view startTableName) {
  std::u16string names;
  for (int32_t i = 0; i < parameters.NumArguments(); ++i)
    names += (i > 0 ? u" " : u"") + parameters.Argument(i)->LeftToken()->Name();
  Call("Migrate", {migratorName, names, migrateData ? u"data" : u"nodata", startTableName});
}
// Goes through Call, so unlike LogException it can be made to fail by FailOn. The description
// comes last and is recorded as it stands, even if it holds commas.
void TRecordingDDL::LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                             const std::u16string& eventDescription) {
  Call("LogEvent", {IntToStr16(eventCategory), IntToStr16(eventFunctionCode), IntToStr16(eventErrorCode),
                    eventDescription});
}
// Does more than record: it turns down names that are not plain file names, so statements can be
// tested for passing the error on. The call is recorded first, so a rejected name is still seen in
// Calls.
void TRecordingDDL::CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) {
  Call("CheckStoreFileName", {storeName, fileName});
  // Refuses an empty name, one with a slash or backslash, "." and "..", and one whose second
  // character is a colon, such as "C:data". The length test keeps a name of one character from
  // being read past its end; "ab:c" passes, as its colon is third.
  if (fileName.empty() || fileName.find_first_of(u"/\\") != std::u16string_view::npos || fileName == u"." ||
      fileName == u".." || (fileName.size() >= 2 && fileName[1] == u':'))
    throw ECVNException(1306, u"Error with the store " + std::u16string(storeName) + u" (not a plain name)");
}
// Arguments are recorded in parameter order, with the target file before the target store. The
// names are not checked here; that happens just when CheckStoreFileName is called.
void TRecordingDDL::CopyStoreFile(std::u16string_view sourceStoreName, std::u16string_view sourceFileName,
                                  std::u16string_view destFileName, std::u16string_view destStoreName) {
  Call("CopyStoreFile", {sourceStoreName, sourceFileName, destFileName, destStoreName});
}
void TRecordingDDL::RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                    std::u16string_view newFileName) {
  Call("RenameStoreFile", {storeName, fileName, newFileName});
}
void TRecordingDDL::DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) {
  Call("DeleteStoreFile", {storeName, fileName});
}
// True if the user did not hold the role yet: the first grant inserts "user role" and returns
// true, and a repeat finds it and returns false. An injected failure leaves HeldRoles as it was.
bool TRecordingDDL::GrantRole(std::u16string_view userName, std::u16string_view roleName) {
  Call("GrantRole", {userName, roleName});
  return HeldRoles.insert(std::u16string(userName) + u" " + std::u16string(roleName)).second;
}
// True if the role was held and is now taken away; revoking a role the user does not hold returns
// false and changes nothing.
bool TRecordingDDL::RevokeRole(std::u16string_view userName, std::u16string_view roleName) {
  Call("RevokeRole", {userName, roleName});
  return HeldRoles.erase(std::u16string(userName) + u" " + std::u16string(roleName)) != 0;
}
namespace {
// "[a, b]": a table list as one recorded argument.
std::u16string ListText(const std::vector<std::u16string>& names) {
  // The brackets keep the names together, since the commas inside look like those between
  // arguments. An empty list gives "[]", so it stays visible in the line.
  std::u16string text = u"[";
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? u", " : u"") + names[i];
  return text + u"]";
}
// The views refer to string literals, which last for the whole program, so returning them is
// sound.
std::u16string_view Flag(bool value) { return value ? u"yes" : u"no"; }
}  // namespace
// Records the nine arguments in parameter order: the table list in brackets, the compression as a
// number and the three flags as "yes" or "no". The flags are told apart by position alone, so
// changing their order here would alter the meaning of expected lines.
void TRecordingDDL::BackupDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                                   std::u16string_view storeName,
                                   const std::vector<std::u16string>& tablesToBackup,
                                   std::u16string_view backupDescription, int32_t backupCompression,
                                   bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  Call("BackupDatabase",
       {databaseName, backupName, storeName, ListText(tablesToBackup), backupDescription,
        IntToStr16(backupCompression), Flag(backupCatalog), Flag(backupCatalogOnly), Flag(backupUpdates)});
}
// Three flags end the line: catalog, catalog alone, and resetting of published tables, in that
// order. There is no description or compression, unlike for a backup.
void TRecordingDDL::RestoreDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                                    std::u16string_view storeName,
                                    const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                                    bool restoreCatalogOnly, bool resetPublishedTables) {
  Call("RestoreDatabase", {databaseName, backupName, storeName, ListText(tablesToRestore),
                           Flag(restoreCatalog), Flag(restoreCatalogOnly), Flag(resetPublishedTables)});
}
// The flag for removing the updates stands before the description, and the one for skipping an
// empty set comes last, after the compression.
void TRecordingDDL::SaveDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                                        std::u16string_view storeName,
                                        const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                        std::u16string_view updatesDescription, int32_t updatesCompression,
                                        bool onlyIfNotEmpty) {
  Call("SaveDatabaseUpdates",
       {databaseName, updatesName, storeName, ListText(tablesToSave), Flag(removeUpdates), updatesDescription,
        IntToStr16(updatesCompression), Flag(onlyIfNotEmpty)});
}
// The options are recorded as one number, the whole set converted to an integer, so a test
// compares the combined value and not single options.
void TRecordingDDL::LoadDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                                        std::u16string_view storeName,
                                        const std::vector<std::u16string>& tablesToLoad,
                                        TCVNLoadUpdatesOptions loadOptions) {
  Call("LoadDatabaseUpdates", {databaseName, updatesName, storeName, ListText(tablesToLoad),
                               IntToStr16(static_cast<int64_t>(loadOptions))});
}
// publishBy is recorded as its number. An empty table list appears as "[]" and not as "(all)",
// which just LoadPublishedUpdatesIntoTable writes.
void TRecordingDDL::PublishDatabase(std::u16string_view databaseName,
                                    const std::vector<std::u16string>& tablesToPublish, int32_t publishBy) {
  Call("PublishDatabase", {databaseName, ListText(tablesToPublish), IntToStr16(publishBy)});
}
void TRecordingDDL::UnpublishDatabase(std::u16string_view databaseName,
                                      const std::vector<std::u16string>& tablesToUnpublish) {
  Call("UnpublishDatabase", {databaseName, ListText(tablesToUnpublish)});
}
// The terminator is a single character and is made into a text of length one, because Call takes
// texts.
void TRecordingDDL::CompareDatabase(std::u16string_view databaseName, std::u16string_view targetDatabaseName,
                                    char16_t statementTerminator) {
  Call("CompareDatabase", {databaseName, targetDatabaseName, std::u16string(1, statementTerminator)});
}
// Shared by the transfer calls, which pass the name to record. It flattens the transfer and its
// options into one line, so a test sees defaults that the statement did not mention as well as the
// values it set.
void TRecordingDDL::RecordTransfer(std::string_view name, const TCVNTableTransfer& transfer) {
  const TCVNTransferOptions& options = transfer.Options;
  // The delimiter, quote and decimal characters are recorded as character codes: a comma reads 44
  // and so cannot be taken for the separator between arguments. The format texts are recorded as
  // they stand.
  Call(name, {transfer.SchemaName, transfer.TableName, transfer.FileName, transfer.StoreName,
              ListText(transfer.Columns), IntToStr16(options.Format), IntToStr16(options.Encoding),
              IntToStr16(options.DelimiterChar), IntToStr16(options.QuoteChar), options.DateFormatStr,
              options.TimeFormatStr, options.AMStr, options.PMStr, IntToStr16(options.DecimalChar),
              options.TrueStr, options.FalseStr, Flag(options.Headers), IntToStr16(options.MaxRows)});
}
// The database is built on Config and owned by the caller until it is ended or cancelled.
// Recording first means that an injected failure creates nothing.
std::unique_ptr<TCVNDatabaseContainer> TRecordingDDL::BeginCreateDatabase(
    std::u16string_view newDatabaseName) {
  Call("BeginCreateDatabase", {newDatabaseName});
  auto database = std::make_unique<TCVNDatabaseContainer>(&Config);
  database->SetName(newDatabaseName);
  return database;
}
// The database must not be null. EndedDatabase is set before the line is recorded, and
// EndAlterDatabase uses the same member.
void TRecordingDDL::EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  EndedDatabase = std::move(newDatabase);
  Call("EndCreateDatabase", {EndedDatabase->Name()});
}
// A null pointer is recorded as "(ended)", where the methods for tables, views and users write
// "null". It arises when the object was already given to End. The explicit view gives both
// branches of the conditional one type.
void TRecordingDDL::CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  Call("CancelCreateDatabase", {newDatabase ? std::u16string_view(newDatabase->Name()) : u"(ended)"});
}
// Makes two databases of the given name: ExistingDatabase, which stays here and is handed out by
// pointer, and a copy that the caller owns and edits. The pointer is good until the next
// BeginAlterDatabase, which replaces the object.
std::unique_ptr<TCVNDatabaseContainer> TRecordingDDL::BeginAlterDatabase(
    std::u16string_view databaseName, TCVNDatabaseContainer*& existingDatabase) {
  Call("BeginAlterDatabase", {databaseName});
  ExistingDatabase = std::make_unique<TCVNDatabaseContainer>(&Config);
  ExistingDatabase->SetName(databaseName);
  ExistingDatabase->SetPath(u"/srv/hotel");
  existingDatabase = ExistingDatabase.get();
  // The copy is set up by hand with the same name and path as the existing database, so a path
  // that differs afterwards was set by the statement. A property preset on one has to be preset on
  // the other as well.
  auto copy = std::make_unique<TCVNDatabaseContainer>(&Config);
  copy->SetName(databaseName);
  copy->SetPath(u"/srv/hotel");
  return copy;
}
// The existing database gives the recorded name, and the edited copy is kept for inspection.
// Nothing is copied back to ExistingDatabase.
void TRecordingDDL::EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                     std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  EndedDatabase = std::move(newDatabase);
  Call("EndAlterDatabase", {existingDatabase.Name()});
}
void TRecordingDDL::CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                        std::unique_ptr<TCVNDatabaseContainer> newDatabase) {
  Call("CancelAlterDatabase", {existingDatabase.Name(), newDatabase ? u"copy" : u"(ended)"});
}
std::unique_ptr<TCVNStore> TRecordingDDL::BeginCreateStore(std::u16string_view newStoreName) {
  Call("BeginCreateStore", {newStoreName});
  auto store = std::make_unique<TCVNStore>(&Config);
  store->SetName(newStoreName);
  return store;
}
// Takes the store over before recording, so after a failure injected here the caller's pointer is
// empty and a following CancelCreateStore records "(ended)".
void TRecordingDDL::EndCreateStore(std::unique_ptr<TCVNStore> newStore) {
  EndedStore = std::move(newStore);
  Call("EndCreateStore", {EndedStore->Name()});
}
void TRecordingDDL::CancelCreateStore(std::unique_ptr<TCVNStore> newStore) {
  Call("CancelCreateStore", {newStore ? std::u16string_view(newStore->Name()) : u"(ended)"});
}
// Stores are altered in place: the statement gets ExistingStore itself and there is no copy,
// unlike for a database. A test reads the changes from that member before the next call replaces
// it.
TCVNStore& TRecordingDDL::BeginAlterStore(std::u16string_view storeName) {
  Call("BeginAlterStore", {storeName});
  ExistingStore = std::make_unique<TCVNStore>(&Config);
  ExistingStore->SetName(storeName);
  return *ExistingStore;
}
std::unique_ptr<TCVNModule> TRecordingDDL::BeginCreateModule(std::u16string_view newModuleName) {
  Call("BeginCreateModule", {newModuleName});
  auto module = std::make_unique<TCVNModule>(&Config);
  module->SetName(newModuleName);
  return module;
}
void TRecordingDDL::EndCreateModule(std::unique_ptr<TCVNModule> newModule) {
  EndedModule = std::move(newModule);
  Call("EndCreateModule", {EndedModule->Name()});
}
void TRecordingDDL::CancelCreateModule(std::unique_ptr<TCVNModule> newModule) {
  Call("CancelCreateModule", {newModule ? std::u16string_view(newModule->Name()) : u"(ended)"});
}
// The module starts with the path of a sample module, so a statement that does not name a path
// leaves one behind that can be checked.
TCVNModule& TRecordingDDL::BeginAlterModule(std::u16string_view moduleName) {
  Call("BeginAlterModule", {moduleName});
  ExistingModule = std::make_unique<TCVNModule>(&Config);
  ExistingModule->SetName(moduleName);
  ExistingModule->SetPath(SampleModule("minimal"));
  return *ExistingModule;
}
std::unique_ptr<TCVNJob> TRecordingDDL::BeginCreateJob(std::u16string_view newJobName) {
  Call("BeginCreateJob", {newJobName});
  auto job = std::make_unique<TCVNJob>(&Config);
  job->SetName(newJobName);
  return job;
}
// The job must not be null; its schedule is not part of the line and is read from EndedJob.
void TRecordingDDL::EndCreateJob(std::unique_ptr<TCVNJob> newJob) {
  EndedJob = std::move(newJob);
  Call("EndCreateJob", {EndedJob->Name()});
}
void TRecordingDDL::CancelCreateJob(std::unique_ptr<TCVNJob> newJob) {
  Call("CancelCreateJob", {newJob ? std::u16string_view(newJob->Name()) : u"(ended)"});
}
// Hands out a job made for the name asked for, which the statement edits in place and the test
// reads back from ExistingJob.
TCVNJob& TRecordingDDL::BeginAlterJob(std::u16string_view jobName) {
  Call("BeginAlterJob", {jobName});
  ExistingJob = std::make_unique<TCVNJob>(&Config);
  ExistingJob->SetName(jobName);
  // The schedule is filled in beforehand with distinct values: weekly on days 1 and 2, interval 3,
  // day number 15, and so on. After an alter statement a test can tell which of them were replaced
  // or cleared and which were kept.
  ExistingJob->SetRunType(jrWeekly);
  ExistingJob->SetDays(1, true);
  ExistingJob->SetDays(2, true);
  ExistingJob->SetInterval(3);
  ExistingJob->SetDayNumber(15);
  ExistingJob->SetDayOfMonth(2);
  ExistingJob->SetDayOfWeek(4);
  ExistingJob->SetMonths(6, true);
  ExistingJob->SetRunCategory(u"old");
  return *ExistingJob;
}
std::unique_ptr<TCVNMigrator> TRecordingDDL::BeginCreateMigrator(std::u16string_view newMigratorName) {
  Call("BeginCreateMigrator", {newMigratorName});
  auto migrator = std::make_unique<TCVNMigrator>(&Config);
  migrator->SetName(newMigratorName);
  return migrator;
}
// Keeps the migrator for the test, which must not be null, and then records its name.
void TRecordingDDL::EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  EndedMigrator = std::move(newMigrator);
  Call("EndCreateMigrator", {EndedMigrator->Name()});
}
void TRecordingDDL::CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) {
  Call("CancelCreateMigrator", {newMigrator ? std::u16string_view(newMigrator->Name()) : u"(ended)"});
}
// The migrator has just its name set, so what else is found in ExistingMigrator afterwards was set
// by the statement or is the class's own default.
TCVNMigrator& TRecordingDDL::BeginAlterMigrator(std::u16string_view migratorName) {
  Call("BeginAlterMigrator", {migratorName});
  ExistingMigrator = std::make_unique<TCVNMigrator>(&Config);
  ExistingMigrator->SetName(migratorName);
  return *ExistingMigrator;
}
std::unique_ptr<TCVNTextFilter> TRecordingDDL::BeginCreateTextFilter(std::u16string_view newTextFilterName) {
  Call("BeginCreateTextFilter", {newTextFilterName});
  auto filter = std::make_unique<TCVNTextFilter>(&Config);
  filter->SetName(newTextFilterName);
  return filter;
}
void TRecordingDDL::EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  EndedTextFilter = std::move(newTextFilter);
  Call("EndCreateTextFilter", {EndedTextFilter->Name()});
}
void TRecordingDDL::CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) {
  Call("CancelCreateTextFilter", {newTextFilter ? std::u16string_view(newTextFilter->Name()) : u"(ended)"});
}
// The filter type is set beforehand, so a test can see whether the statement replaced it or left
// it.
TCVNTextFilter& TRecordingDDL::BeginAlterTextFilter(std::u16string_view textFilterName) {
  Call("BeginAlterTextFilter", {textFilterName});
  ExistingTextFilter = std::make_unique<TCVNTextFilter>(&Config);
  ExistingTextFilter->SetName(textFilterName);
  ExistingTextFilter->SetFilterType(u"PDF");
  return *ExistingTextFilter;
}
std::unique_ptr<TCVNWordGenerator> TRecordingDDL::BeginCreateWordGenerator(
    std::u16string_view newWordGeneratorName) {
  Call("BeginCreateWordGenerator", {newWordGeneratorName});
  auto generator = std::make_unique<TCVNWordGenerator>(&Config);
  generator->SetName(newWordGeneratorName);
  return generator;
}
// The generator is moved into EndedWordGenerator first, so its name is read from there and not
// from the parameter, which is empty by then.
void TRecordingDDL::EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  EndedWordGenerator = std::move(newWordGenerator);
  Call("EndCreateWordGenerator", {EndedWordGenerator->Name()});
}
void TRecordingDDL::CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) {
  Call("CancelCreateWordGenerator",
       {newWordGenerator ? std::u16string_view(newWordGenerator->Name()) : u"(ended)"});
}
// The generator is made for the name given and edited in place. The reference is valid until the
// next call of this method.
TCVNWordGenerator& TRecordingDDL::BeginAlterWordGenerator(std::u16string_view wordGeneratorName) {
  Call("BeginAlterWordGenerator", {wordGeneratorName});
  ExistingWordGenerator = std::make_unique<TCVNWordGenerator>(&Config);
  ExistingWordGenerator->SetName(wordGeneratorName);
  return *ExistingWordGenerator;
}
// The time comes before the number of statements in the line; both are plain numbers, so the
// position tells them apart.
void TRecordingDDL::EnableStatementLogging(int32_t minStatementExecutionTime, int32_t maxLoggedStatements) {
  Call("EnableStatementLogging", {IntToStr16(minStatementExecutionTime), IntToStr16(maxLoggedStatements)});
}
void TRecordingDDL::ResetServerSessionStatistics(int32_t sessionID) {
  Call("ResetServerSessionStatistics", {IntToStr16(sessionID)});
}
// Returns this same object for any name, so calls made on the chosen database go into the same
// Calls, after the "UseDatabase" line. The catalog does not change: lookups still go to Hotel.
TCVNDDLDatabase& TRecordingDDL::UseDatabase(std::u16string_view databaseName) {
  Call("UseDatabase", {databaseName});
  return *this;
}
// No session is kept or searched here, so an unknown number is recorded like a known one. To test
// a refusal, a test sets FailOn.
void TRecordingDDL::DisconnectServerSession(int32_t sessionID) {
  Call("DisconnectServerSession", {IntToStr16(sessionID)});
}
void TRecordingDDL::RemoveServerSession(int32_t sessionID) {
  Call("RemoveServerSession", {IntToStr16(sessionID)});
}

// Parses one statement into the tree that the DDL tests run. Parameters, queries, INTO and names
// qualified by database, schema and table are allowed, so a test cannot use this helper to show
// that one of these is refused. The caller owns the tree, which outlives the parser.
TCVNExprTokenPtr ParseDDL(std::u16string_view sql) {
  TCVNRoutineParser parser;
  parser.Initialize(sql);
  TCVNExprTokenPtr tree =
      parser.ParseStatement(TCVNParseOptions{poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                             poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
  // Runs on the finished tree, as a separate step after parsing; without it a test would run a
  // tree that has not had its declared types applied.
  ApplyDeclaredTypes(tree.get());
  return tree;
}

}  // namespace cvn::test
