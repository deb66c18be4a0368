/*
 * Builds a small catalog with one constraint of each kind and checks how constraints are written
 * as SQL, validated, compared, saved, loaded and kept in step with the objects they refer to. The
 * TConstraints fixture does the building, and each test makes its own so that its changes stay
 * local. Tests of a difference build two fixtures, change one, and ask for the SQL text or the
 * alter states that lead from the unchanged constraint to the changed one. Errors are caught with
 * Raised, which hands back their code and message. The two ends of a foreign key, its target key
 * and that key's list of source links, must agree, and several tests break one end to see what
 * validation does with the other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::test {
namespace {

// Rooms (Number, Kind, Photo BLOB) with the primary key "PK" on Number and the
// unique key "UQ" on Kind; Stays (Room, Nights) with the foreign key "FK" to
// Rooms and the check "Positive".
struct TConstraints {
  // The order of the steps counts. The foreign key ends at the primary key on Number, so Rooms and
  // its keys come before it. Two fixtures built by the same steps also give their constraints the
  // same IDs, which AlterTexts relies on to find a constraint's counterpart in the other fixture.
  TConstraints() : Catalog(&Config) {
    Rooms =
        &Catalog.AddTable(u"Rooms", {{u"Number"}, {u"Kind", CVN_TYPE_CHAR, 10}, {u"Photo", CVN_TYPE_BLOB}});
    PrimaryKey = &Catalog.AddKey(*Rooms, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    Unique = &Catalog.AddKey(*Rooms, u"UQ", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Kind"});
    Stays = &Catalog.AddTable(u"Stays", {{u"Room"}, {u"Nights"}});
    ForeignKey = &Catalog.AddForeignKey(*Stays, u"FK", {u"Room"}, *Rooms, {u"Number"});
    // The blank after the 0 is deliberate: Texts expects the definition "CHECK Nights > 0" without
    // it, so the trimming is tested as well.
    Check = &Catalog.AddCheck(*Stays, u"Positive", u"Nights > 0 ");
  }
  // Config stands before Catalog because the catalog is given its address on construction. Members
  // are destroyed in reverse, so Config also outlives the catalog.
  TTableConfig Config;
  TTableCatalog Catalog;
  // These point at objects that the catalog made; the fixture never deletes them, and they are of
  // no use once the catalog is gone.
  TCVNBaseTable* Rooms = nullptr;
  TCVNBaseTable* Stays = nullptr;
  TCVNConstraint* PrimaryKey = nullptr;
  TCVNConstraint* Unique = nullptr;
  TCVNConstraint* ForeignKey = nullptr;
  TCVNConstraint* Check = nullptr;
};

// Stops right after ON DELETE so that a test can append the action it has set. The update action
// is fixed at NO ACTION, so a test using this text must leave that action alone.
const std::u16string kReferences =
    u"FOREIGN KEY (\"Room\") REFERENCES \"Rooms\" (\"Number\")\r\n   ON UPDATE NO ACTION ON DELETE ";

TEST(Constraint, Texts) {
  TConstraints f;
  f.ForeignKey->SetDeleteAction(CVN_ACTION_RESTRICT);
  f.Unique->SetErrorCode(10001);
  // The quote inside must come out doubled and the blank at the end must go. The line break that
  // ends the description below is dropped in the same way.
  f.Unique->SetErrorMessage(u"Kind 'taken' ");
  f.Unique->SetDescription(u"One of a kind\r\n");
  struct Case {
    const TCVNConstraint* Constraint;
    std::u16string Definition;
  };
  const Case cases[] = {
      {f.PrimaryKey, u"PRIMARY KEY (\"Number\")"},
      {f.Unique,
       u"UNIQUE (\"Kind\")\r\nERROR CODE 10001 MESSAGE 'Kind ''taken'''\r\nDESCRIPTION 'One of a kind'"},
      {f.ForeignKey, kReferences + u"RESTRICT"},
      {f.Check, u"CHECK Nights > 0"},
  };
  for (const Case& c : cases) {
    // A failure prints only the length of the constraint's name: 8 means Positive, while 2 fits
    // PK, UQ and FK alike.
    EXPECT_EQ(c.Constraint->BuildConstraintDefinition(true), c.Definition)
        << c.Constraint->NameField().size();
    // The foreign key is told apart by its address. It is the one case whose texts move from one
    // set of flags to the other; the keys and the check share the same expectations.
    const bool foreignKey = c.Constraint == f.ForeignKey;
    const TCVNString name = QuoteSQLName(c.Constraint->NameField());
    // Foreign keys follow the tables: with the dependent objects, or alone as
    // ADD CONSTRAINT.
    EXPECT_EQ(c.Constraint->GetCreateSQL(false, false, false),
              foreignKey ? u"" : u"CONSTRAINT " + name + u" " + c.Definition);
    // With only the first flag set, all four constraints give their text in the form used inside a
    // table definition, the foreign key included.
    EXPECT_EQ(c.Constraint->GetCreateSQL(true, false, false), u"CONSTRAINT " + name + u" " + c.Definition);
    // With the second flag set as well, the roles are swapped: only the foreign key gives a text,
    // now led by ADD, and the others give an empty one.
    EXPECT_EQ(c.Constraint->GetCreateSQL(true, true, false),
              foreignKey ? u"ADD CONSTRAINT " + name + u" " + c.Definition : u"");
    // Dropping splits the same way as creating, so across the two calls each constraint is dropped
    // exactly once.
    EXPECT_EQ(c.Constraint->GetDropSQL(false, false), foreignKey ? u"" : u"DROP CONSTRAINT " + name);
    EXPECT_EQ(c.Constraint->GetDropSQL(true, true), foreignKey ? u"DROP CONSTRAINT " + name : u"");
  }
}

// Each case damages a new fixture and validates the constraint concerned. The checks after the
// loop cover errors that come earlier, from adding a key or from setting a target table, before
// Validate is called.
TEST(Constraint, Validation) {
  struct Case {
    const char* What;
    // Change and Target receive the fixture as an argument because it does not exist yet when the
    // table of cases is written; the loop makes one for each case.
    std::function<void(TConstraints&)> Change;
    std::function<TCVNConstraint&(TConstraints&)> Target;
    std::u16string Message;
  };
  // The return type has to be spelled out. Without it the lambda would return a constraint by
  // value, and the test would validate a copy instead of the one in the fixture.
  const auto primaryKey = [](TConstraints& f) -> TCVNConstraint& { return *f.PrimaryKey; };
  const auto foreignKey = [](TConstraints& f) -> TCVNConstraint& { return *f.ForeignKey; };
  const std::u16string invalidType = u"The constraint type is invalid";
  const std::u16string invalidAction = u"The constraint update or delete action is invalid or not supported";
  const Case cases[] = {
      // Every type outside 1..4 is refused, 0 and 5 included.
      {"type 0", [](TConstraints& f) { f.PrimaryKey->SetConstraintType(0); }, primaryKey, invalidType},
      {"type 5", [](TConstraints& f) { f.PrimaryKey->SetConstraintType(5); }, primaryKey, invalidType},
      {"type -3", [](TConstraints& f) { f.PrimaryKey->SetConstraintType(-3); }, primaryKey, invalidType},
      {"cascade", [](TConstraints& f) { f.ForeignKey->SetDeleteAction(CVN_ACTION_CASCADE); }, foreignKey,
       invalidAction},
      {"set null", [](TConstraints& f) { f.ForeignKey->SetUpdateAction(CVN_ACTION_SET_NULL); }, foreignKey,
       invalidAction},
  };
  for (const Case& c : cases) {
    TConstraints f;
    c.Change(f);
    TCVNConstraint& constraint = c.Target(f);
    const TRaised raised = Raised([&] { constraint.Validate(); });
    EXPECT_EQ(raised.Code, 100) << c.What;
    // The whole message is compared. For "type 0" it reads: There is an error in the metadata for
    // the constraint PK in the table Rooms (The constraint type is invalid).
    EXPECT_EQ(raised.Message, u"There is an error in the metadata for the constraint " +
                                  constraint.NameField() + u" in the table " +
                                  constraint.Table()->NameField() + u" (" + c.Message + u")")
        << c.What;
  }
  TConstraints f;
  // RESTRICT is accepted as an update action too, unlike the two refused above. The call is not
  // wrapped in Raised, so an error here would fail the test by itself.
  f.ForeignKey->SetUpdateAction(CVN_ACTION_RESTRICT);
  f.ForeignKey->Validate();

  // A BLOB column cannot be a key column.
  const TRaised blob =
      Raised([&] { f.Catalog.AddKey(*f.Rooms, u"ByPhoto", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Photo"}); });
  // The error comes out of AddKey itself and is worded for the constraint column, not for the
  // constraint as a whole.
  EXPECT_EQ(blob.Code, 100);
  EXPECT_EQ(blob.Message,
            u"There is an error in the metadata for the constraint column Photo in the constraint ByPhoto "
            u"(The BLOB "
            u"column Photo cannot be used in a constraint)");

  // No foreign key between a session's temporary table and a stored one.
  TCVNBaseTable temporary(&f.Config, &f.Catalog);
  // This table stands alone and is never added to the catalog; only the setter below gets to see
  // it.
  temporary.SetName(u"Scratch");
  temporary.SetTemporaryForSession(true);
  const TRaised mixed = Raised([&] { f.ForeignKey->SetTargetTable(temporary); });
  EXPECT_EQ(mixed.Code, 100);
  // Just the reason in parentheses is looked for, so the text in front of it may change without
  // failing the test.
  EXPECT_NE(
      mixed.Message.find(u"(Foreign keys cannot be established between temporary tables and non-temporary "
                         u"tables)"),
      std::u16string::npos);
  // With maintenance set, the very assignment that raised 100 a moment ago goes through.
  temporary.SetMaintenance(true);
  f.ForeignKey->SetTargetTable(temporary);
  // Turning a primary key into a unique key is refused already by the check of the type change,
  // before any type is set.
  EXPECT_EQ(Raised([&] { f.PrimaryKey->CheckConstraintTypeAlter(CVN_CONSTRAINT_TYPE_UNIQUE); }).Code, 100);
}

// The unchanged fixture plays the old catalog and the changed one the new. PrepareDifference works
// out what separates the two constraints, and GetAlterSQL then gives it as text, which is empty
// when nothing differs.
TEST(Constraint, AlterTexts) {
  struct Case {
    const char* What;
    std::function<void(TConstraints&)> Change;
    std::function<TCVNConstraint&(TConstraints&)> Target;
    std::u16string Text;
  };
  // In the renamed primary key's text the order matters: RENAME comes first, and the ALTER after
  // it already uses the new name. The renamed unique key gets no RENAME, and its ALTER keeps the
  // old name "UQ".
  const Case cases[] = {
      {"unchanged", [](TConstraints&) {}, [](TConstraints& f) -> TCVNConstraint& { return *f.PrimaryKey; },
       u""},
      {"primary key renamed", [](TConstraints& f) { f.PrimaryKey->SetName(u"RoomKey"); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.PrimaryKey; },
       u"RENAME CONSTRAINT \"PK\" TO \"RoomKey\",\r\nALTER CONSTRAINT \"RoomKey\" AS PRIMARY KEY "
       u"(\"Number\")"},
      {"unique renamed", [](TConstraints& f) { f.Unique->SetName(u"OneKind"); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.Unique; },
       u"ALTER CONSTRAINT \"UQ\" AS UNIQUE (\"Kind\")"},
      {"check and description",
       [](TConstraints& f) {
         // Two changes at once must still give a single ALTER, with the new check first and the
         // description after it.
         f.Check->CheckExpr()->SetExpression(u"Nights > 1");
         f.Check->SetDescription(u"At least two");
       },
       [](TConstraints& f) -> TCVNConstraint& { return *f.Check; },
       u"ALTER CONSTRAINT \"Positive\" AS CHECK Nights > 1\r\nDESCRIPTION 'At least two'"},
      {"the check's text compared exactly",
       [](TConstraints& f) { f.Check->CheckExpr()->SetExpression(u"NIGHTS > 0"); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.Check; },
       u"ALTER CONSTRAINT \"Positive\" AS CHECK NIGHTS > 0"},
      {"actions", [](TConstraints& f) { f.ForeignKey->SetDeleteAction(CVN_ACTION_RESTRICT); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.ForeignKey; },
       u"ALTER CONSTRAINT \"FK\" AS " + kReferences + u"RESTRICT"},
  };
  for (const Case& c : cases) {
    TConstraints source, target;
    c.Change(target);
    TCVNConstraint& changed = c.Target(target);
    // The counterpart is found by ID since two of the cases change the name. That works only while
    // both fixtures hand out their IDs in the same order.
    TCVNConstraint& original =
        *static_cast<TCVNConstraint*>(c.Target(source).Table()->Constraints().FindByID(changed.ID(), true));
    // Reads as "if it is a primary key, the two must count as the same". For the other types the
    // second half is already true, so the renamed unique key passes without having to match.
    ASSERT_TRUE(original.Same(changed) || changed.ConstraintType() != CVN_CONSTRAINT_TYPE_PRIMARY_KEY)
        << c.What;
    original.PrepareDifference(dtAlter, &changed, u';');
    EXPECT_EQ(original.GetAlterSQL(), c.Text) << c.What;
  }
  TConstraints f;
  // Creating and dropping have no counterpart to compare with, hence the null. The text must be
  // able to stand in an ALTER TABLE, so even a check begins with ADD here, which GetCreateSQL does
  // not give it.
  f.Check->PrepareDifference(dtCreate, nullptr, u';');
  EXPECT_EQ(f.Check->GetAlterSQL(), u"ADD CONSTRAINT \"Positive\" CHECK Nights > 0");
  f.ForeignKey->PrepareDifference(dtDrop, nullptr, u';');
  EXPECT_EQ(f.ForeignKey->GetAlterSQL(), u"DROP CONSTRAINT \"FK\"");
  // Primary keys pair up whatever their names; other constraints by name.
  EXPECT_FALSE(f.Unique->Same(*f.PrimaryKey));
}

TEST(Constraint, ErrorMessageComparedExactly) {
  // A message that differs only in case is a change the client shows.
  TConstraints source, target;
  // Both keys get the same code, which leaves the message as the only difference that Compare can
  // find.
  for (TConstraints* f : {&source, &target}) f->Unique->SetErrorCode(10001);
  source.Unique->SetErrorMessage(u"Kind taken");
  target.Unique->SetErrorMessage(u"KIND TAKEN");
  // The difference must be seen with either value of the second argument.
  EXPECT_FALSE(target.Unique->Compare(*source.Unique, true));
  EXPECT_FALSE(target.Unique->Compare(*source.Unique, false));
  source.Unique->PrepareDifference(dtAlter, target.Unique, u';');
  EXPECT_EQ(source.Unique->GetAlterSQL(),
            u"ALTER CONSTRAINT \"UQ\" AS UNIQUE (\"Kind\")\r\nERROR CODE 10001 MESSAGE 'KIND TAKEN'");
}

// Three records are read here: one just saved, one written by hand in the older layout, and one
// whose type is out of range.
TEST(Constraint, RecordsRoundTripAndVersionGate) {
  TConstraints f;
  f.ForeignKey->SetErrorCode(10002);
  f.ForeignKey->SetErrorMessage(u"No such room");
  for (TCVNConstraint* constraint : {f.PrimaryKey, f.ForeignKey, f.Check}) {
    TCVNMemoryStream stream(csUnicode);
    constraint->Save(stream, false);
    stream.SetPosition(0);
    // The list makes an object of the right type but does not take it in; the copy belongs to this
    // pointer and goes with it.
    std::unique_ptr<TCVNConfigObject> copy = constraint->Table()->Constraints().GetNewObject();
    copy->Load(stream);
    // Ending exactly at the end shows that Load reads as much as Save wrote. A field handled by
    // only one of them would show up here even if the values happened to agree.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_TRUE(copy->Compare(*constraint, true)) << constraint->NameField().size();
  }

  // Catalogs before 2.04 store no error code and message.
  TCVNMemoryStream old(csUnicode);
  // The fields must follow the order in which Load reads them, and the comma operator runs the
  // writes from left to right. First come the ID, name, description, two flags and the type.
  old.WriteInteger(f.ForeignKey->ID()), old.WriteString(u"FK"), old.WriteString(u"");
  old.WriteBoolean(false), old.WriteBoolean(false), old.WriteInteger(CVN_CONSTRAINT_TYPE_FOREIGN_KEY);
  // One key column follows: the count 1, the column's own ID 90, two flags and then the ID of the
  // table column it stands for. The target column further down, with ID 91, has the same shape.
  old.WriteInteger(1), old.WriteInteger(90), old.WriteBoolean(false), old.WriteBoolean(false);
  old.WriteInteger(f.ForeignKey->ConstraintColumns()->GetConstraintColumn(0).ColumnID());
  old.WriteInteger(f.ForeignKey->EnforcingIndexID()), old.WriteInteger(f.Rooms->ID());
  old.WriteInteger(1), old.WriteInteger(91), old.WriteBoolean(false), old.WriteBoolean(false);
  old.WriteInteger(f.ForeignKey->TargetTableColumns()->GetTargetColumn(0).TargetColumnID());
  // The update action is stored before the delete action. They differ here, so the check of
  // DeleteAction below would catch a swap.
  old.WriteInteger(f.PrimaryKey->ID()), old.WriteInteger(CVN_ACTION_NO_ACTION),
      old.WriteInteger(CVN_ACTION_RESTRICT);
  // Load goes by the catalog's version, so it has to be lowered before the read. 20300 is 2.03,
  // the last step before codes and messages are stored.
  f.Catalog.SetVersion(20300);
  old.SetPosition(0);
  f.ForeignKey->Load(old);
  EXPECT_EQ(old.Position(), old.Size());
  // The foreign key still held 10002 and "No such room" from the start of the test. Load must
  // therefore clear both, not merely skip them.
  EXPECT_EQ(f.ForeignKey->ErrorCode(), 0);
  EXPECT_EQ(f.ForeignKey->ErrorMessage(), u"");
  EXPECT_EQ(f.ForeignKey->DeleteAction(), CVN_ACTION_RESTRICT);
  // The stored ID must lead back to the very key object in the catalog, hence the comparison of
  // addresses.
  EXPECT_EQ(&f.ForeignKey->TargetTableConstraint(), f.PrimaryKey);

  // A stored type outside 1..4 cannot be read.
  TCVNMemoryStream bad(csUnicode);
  // The record ends at the type because reading stops there. The name comes before it, which is
  // how the message can say "Bad".
  bad.WriteInteger(99), bad.WriteString(u"Bad"), bad.WriteString(u""), bad.WriteBoolean(false);
  bad.WriteBoolean(false), bad.WriteInteger(7);
  bad.SetPosition(0);
  std::unique_ptr<TCVNConfigObject> object = f.Rooms->Constraints().GetNewObject();
  const TRaised raised = Raised([&] { object->Load(bad); });
  EXPECT_EQ(raised.Code, 601);
  EXPECT_EQ(raised.Message, u"The constraint Bad is corrupt (the constraint type 7 is invalid)");
}

TEST(Constraint, StaleSourceLinksGoWithoutChangingTheModifiedFlag) {
  // Both starting values are needed: code that always set the flag, or always cleared it, would
  // pass with one of them.
  for (bool modifiedBefore : {false, true}) {
    TConstraints f;
    TCVNSourceConstraints& links = *f.PrimaryKey->SourceConstraints();
    ASSERT_EQ(links.Count(), 1);
    EXPECT_EQ(&links.GetSourceConstraint(0).SourceTableConstraint(), f.ForeignKey);
    // The foreign key goes; the link stays behind until the key is validated.
    f.Stays->Constraints().Delete(f.ForeignKey->Position());
    // Set after the deletion, so that Validate is the only step between here and the check of the
    // flag.
    f.Catalog.SetModified(modifiedBefore);
    f.PrimaryKey->Validate();
    EXPECT_EQ(links.Count(), 0);
    EXPECT_EQ(f.Catalog.GetModified(), modifiedBefore);
  }
  // A link to a foreign key that now references another key goes too.
  TConstraints f;
  // The foreign key still exists this time, but its target is now the unique key, so the primary
  // key's link no longer matches it.
  f.ForeignKey->SetTargetTableConstraint(*f.Unique);
  f.PrimaryKey->Validate();
  EXPECT_EQ(f.PrimaryKey->SourceConstraints()->Count(), 0);
  // Validation has already taken the link away, so removing it by hand finds nothing and raises
  // 401.
  EXPECT_EQ(Raised([&] { f.PrimaryKey->RemoveSourceConstraint(*f.ForeignKey); }).Code, 401);
}

TEST(Constraint, SelfReferenceCreatedWithItsTableKeepsItsSourceLink) {
  // Staff (Number, Manager) whose foreign key references its own primary key,
  // built in full before the table joins its schema (as CREATE TABLE does):
  // both links still carry table ID 0 then.
  TTableConfig config;
  TTableCatalog catalog(&config);
  TCVNSchema& schema = catalog.Default();
  std::unique_ptr<TCVNConfigObject> created = schema.Tables().GetNewObject();
  // The reference stays good after the move further down, because the move passes on ownership and
  // leaves the table where it is.
  auto& staff = static_cast<TCVNBaseTable&>(*created);
  staff.SetName(u"Staff");
  staff.CreateSystemColumns();
  for (const char16_t* name : {u"Number", u"Manager"}) {
    std::unique_ptr<TCVNConfigObject> column = staff.Columns().GetNewObject();
    column->SetName(name);
    static_cast<TCVNColumn&>(*column).SetDataType(CVN_TYPE_INTEGER);
    staff.Columns().Add(std::move(column));
  }
  // Comes after the last column has been added, and before the keys, which look up their columns
  // by name.
  staff.Columns().UpdateColumnInfo();
  staff.SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  TCVNConstraint& key = catalog.AddKey(staff, u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  TCVNConstraint& manager = catalog.AddForeignKey(staff, u"FK", {u"Manager"}, staff, {u"Number"});
  ASSERT_EQ(key.SourceConstraints()->Count(), 1);
  ASSERT_EQ(staff.ID(), 0);

  schema.Tables().Add(std::move(created));
  ASSERT_NE(staff.ID(), 0);
  // The foreign key was made while the table's ID was 0, so its stored target must have been
  // brought up to the new ID when the table joined the schema.
  EXPECT_EQ(manager.TargetTableID(), staff.ID());
  ASSERT_EQ(key.SourceConstraints()->Count(), 1);
  const TCVNSourceConstraint& link = key.SourceConstraints()->GetSourceConstraint(0);
  EXPECT_EQ(&link.SourceTable(), &staff);
  EXPECT_EQ(&link.SourceTableConstraint(), &manager);
  // Validated again in place, the link stays.
  staff.Validate();
  // Validation removes stale links, as the test above shows; a link from the table to itself must
  // not be taken for one.
  EXPECT_EQ(key.SourceConstraints()->Count(), 1);
}

TEST(Constraint, AlterStates) {
  struct Case {
    const char* What;
    std::function<void(TConstraints&)> Change;
    std::function<TCVNConstraint&(TConstraints&)> Target;
    TCVNAlterStates States;
  };
  // What a change of key columns must report. A changed foreign key action or check text brings no
  // rebuild state at all.
  const TCVNAlterStates keyAltered{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
  // The unchanged key still reports asConstraintsAltered: the call says that the constraint takes
  // part in the change, not that it differs.
  const Case cases[] = {
      {"key unchanged",
       [](TConstraints&) {},
       [](TConstraints& f) -> TCVNConstraint& { return *f.Unique; },
       {asConstraintsAltered}},
      {"key columns",
       [](TConstraints& f) {
         // Moves the unique key from Kind to Number, so the definition changes while the name and
         // ID stay.
         f.Unique->ConstraintColumns()->GetConstraintColumn(0).SetColumn(
             static_cast<TCVNColumn&>(*f.Rooms->Columns().FindByName(u"Number", true)));
       },
       [](TConstraints& f) -> TCVNConstraint& { return *f.Unique; }, keyAltered},
      {"foreign key action",
       [](TConstraints& f) { f.ForeignKey->SetDeleteAction(CVN_ACTION_RESTRICT); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.ForeignKey; },
       {asConstraintsAltered, asKeyConstraintAltered}},
      {"check text",
       [](TConstraints& f) { f.Check->CheckExpr()->SetExpression(u"Nights > 1"); },
       [](TConstraints& f) -> TCVNConstraint& { return *f.Check; },
       {asConstraintsAltered, asCheckConstraintAltered}},
  };
  for (const Case& c : cases) {
    TConstraints before, after;
    c.Change(after);
    TCVNConstraint& changed = c.Target(after);
    // This call must come before Altered is read: even the unchanged key counts as altered once it
    // has been asked for its state.
    EXPECT_EQ(changed.GetAlterState(c.Target(before)), c.States) << c.What;
    EXPECT_TRUE(changed.Altered()) << c.What;
  }
  // A column change reaches the constraints over the column.
  TConstraints before, after;
  auto& kind = static_cast<TCVNColumn&>(*after.Rooms->Columns().FindByName(u"Kind", true));
  // From 10 to 20 characters. Only the column is asked for its state below, so the unique key on
  // Kind can have been marked only through it; the primary key on Number must stay unmarked.
  kind.SetLength(20);
  const TCVNAlterStates states =
      kind.GetAlterState(static_cast<TCVNColumn&>(*before.Rooms->Columns().FindByName(u"Kind", true)));
  EXPECT_TRUE(after.Unique->Altered());
  EXPECT_FALSE(after.PrimaryKey->Altered());
  EXPECT_TRUE(states.Contains(asKeyConstraintAltered));
}

TEST(Constraint, CheckReferencesAndRenames) {
  TConstraints f;
  // The function has to exist before Compile, which resolves the call to Limit in the expression.
  f.Catalog.AddFunction(u"Limit", u"FUNCTION \"Limit\" () RETURNS INTEGER BEGIN RETURN 9; END");
  f.Check->CheckExpr()->SetExpression(u"Nights > 0 AND Nights < Limit() AND Room > 0");
  f.Check->Compile();
  // Nights occurs twice in the expression but counts once; with Room that makes 2.
  ASSERT_EQ(f.Check->ReferencedCheckColumns()->Count(), 2);
  EXPECT_EQ(f.Check->ReferencedCheckFunctions()->Count(), 1);
  // A column the check reads depends on it and renames into its text.
  TCVNColumn& nights = static_cast<TCVNColumn&>(*f.Stays->Columns().FindByName(u"Nights", true));
  nights.UpdateDependencies();
  EXPECT_TRUE(nights.DependencyExists(*f.Check, false));
  // Cleared so that the flag, when it is read below, can only have been set by the renaming.
  f.Catalog.SetModified(false);
  // Both places where Nights occurs are replaced, and the rest of the text, the call and Room
  // included, stays as written.
  f.Check->ChangeReferencedName(nights, u"Stay");
  EXPECT_EQ(f.Check->CheckExpr()->Expression(), u"Stay > 0 AND Stay < Limit() AND Room > 0");
  EXPECT_TRUE(f.Catalog.GetModified());
  // A column it does not read changes nothing.
  TCVNColumn& number = static_cast<TCVNColumn&>(*f.Rooms->Columns().FindByName(u"Number", true));
  f.Check->ChangeReferencedName(number, u"Num");
  EXPECT_EQ(f.Check->CheckExpr()->Expression(), u"Stay > 0 AND Stay < Limit() AND Room > 0");
}

}  // namespace
}  // namespace cvn::test
