/*
 * Checks triggers from their definition to their use: which firing lists a time and type select,
 * the SQL text written for them, the validation on adding, the stored record, and the references
 * found by compiling. Each test adds triggers to the table Stays of a fresh TTriggers catalog and
 * then looks at the trigger itself or at the table's trigger collection. Adding a trigger checks
 * its time, type and column list, whereas a faulty condition comes to light only in Compile.
 * Compiling also comes before the checks of referenced columns and routines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::testing {
namespace {

// Stays starts as null and is set in the constructor body, when Config and Catalog have been
// constructed in that order.
struct TTriggers {
  TTriggers() : Catalog(&Config) { Stays = &Catalog.AddTable(u"Stays", {{u"Room"}, {u"Nights"}, {u"Rate"}}); }
  TTableConfig Config;
  TTableCatalog Catalog;
  TCVNBaseTable* Stays = nullptr;
};

// The names of the triggers in a firing list, joined by blanks.
std::u16string Names(TCVNReferencedTriggers& list) {
  std::u16string names;
  for (int32_t i = 0; i < list.Count(); ++i) names += (i > 0 ? u" " : u"") + list.GetTrigger(i).NameField();
  return names;
}

TEST(Trigger, FiringListsOfEachTimeAndType) {
  // Each event takes three bits, one per kind, and the events are numbered insert 0, update 1,
  // delete 2 and load update 3. An error trigger for delete is thus 4 << 6 = 256, and a before
  // trigger for all events is 1 + 8 + 64 + 512 = 585.
  constexpr uint32_t B = 1, A = 2, E = 4;  // before, after, error of one event
  const auto event = [](uint32_t kinds, int eventIndex) { return kinds << (3 * eventIndex); };
  struct Case {
    int32_t Time;
    int32_t Type;
    uint32_t Lists;
  };
  // INSTEAD OF triggers belong to no firing list, not even when they are for all events. A time or
  // type out of range also gives 0 rather than an error.
  const Case cases[] = {
      {CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, event(B, 0)},
      {CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, event(A, 1)},
      {CVN_TRIGGER_ERROR, CVN_TRIGGER_DELETE, event(E, 2)},
      {CVN_TRIGGER_AFTER, CVN_TRIGGER_LOADUPDATE, event(A, 3)},
      {CVN_TRIGGER_BEFORE, CVN_TRIGGER_ALL, event(B, 0) | event(B, 1) | event(B, 2) | event(B, 3)},
      {CVN_TRIGGER_ERROR, CVN_TRIGGER_ALL, event(E, 0) | event(E, 1) | event(E, 2) | event(E, 3)},
      {CVN_TRIGGER_INSTEAD_OF, CVN_TRIGGER_INSERT, 0},
      {CVN_TRIGGER_INSTEAD_OF, CVN_TRIGGER_ALL, 0},
      {0, CVN_TRIGGER_INSERT, 0},
      {CVN_TRIGGER_AFTER, 6, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TriggerFiringLists(c.Time, c.Type), c.Lists) << c.Time << " " << c.Type;
}

TEST(Trigger, ListsFollowTheCollection) {
  TTriggers f;
  const std::u16string block = u"BEGIN\r\nEND";
  f.Catalog.AddTrigger(*f.Stays, u"Every", CVN_TRIGGER_AFTER, CVN_TRIGGER_ALL, block);
  f.Catalog.AddTrigger(*f.Stays, u"Stamp", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, block);
  f.Catalog.AddTrigger(*f.Stays, u"Check", CVN_TRIGGER_AFTER, CVN_TRIGGER_INSERT, block);
  f.Catalog.AddTrigger(*f.Stays, u"Instead", CVN_TRIGGER_INSTEAD_OF, CVN_TRIGGER_INSERT, block);
  TCVNTriggers& triggers = f.Stays->Triggers();
  // Index 2 is Check, as the triggers stand in the order in which they were added.
  triggers.GetTrigger(2).SetEnabled(false);
  EXPECT_EQ(Names(triggers.AfterInsertTriggers()), u"Every Check");  // disabled ones stay
  EXPECT_EQ(Names(triggers.BeforeInsertTriggers()), u"Stamp");
  // Every was added for all events, so it turns up in the load list as well as in the insert list.
  EXPECT_EQ(Names(triggers.AfterLoadTriggers()), u"Every");
  EXPECT_EQ(Names(triggers.ErrorDeleteTriggers()), u"");
  // Moving a trigger changes the firing order; removing one empties its lists.
  std::unique_ptr<TCVNConfigObject> moved = triggers.Delete(2);
  // The collection now runs Check, Every, Stamp, Instead, and the firing list follows that order.
  triggers.Insert(0, std::move(moved));
  EXPECT_EQ(Names(triggers.AfterInsertTriggers()), u"Check Every");
  // After the move index 2 is Stamp, the only before trigger, so its list becomes empty.
  triggers.Delete(2);
  EXPECT_EQ(Names(triggers.BeforeInsertTriggers()), u"");
  // Saving and restoring the enabled flags.
  for (int32_t i = 0; i < triggers.Count(); ++i) triggers.GetTrigger(i).SaveEnabled();
  // Index 1 is Every, which was enabled when the flags were saved; restoring has to undo this
  // change.
  triggers.GetTrigger(1).SetEnabled(false);
  triggers.GetTrigger(1).RestoreEnabled();
  EXPECT_TRUE(triggers.GetTrigger(1).Enabled());
}

TEST(Trigger, Texts) {
  TTriggers f;
  // The condition ends in a blank on purpose: the text below has none before the line break. The
  // OF list keeps the order given here, Nights before Room, not that of the table's columns.
  TCVNTrigger& rate = f.Catalog.AddTrigger(*f.Stays, u"Rate", CVN_TRIGGER_BEFORE, CVN_TRIGGER_UPDATE,
                                           u"BEGIN\r\n  SET NewRow.Rate = 0;\r\nEND\r\n",
                                           u"NewRow.Nights > 9 ", {u"Nights", u"Room"});
  // The quotes inside the description must come out doubled in the SQL literal.
  rate.SetDescription(u"Long 'stays'");
  EXPECT_EQ(
      rate.GetCreateSQL(false, false, false),
      u"CREATE TRIGGER \"Rate\" BEFORE UPDATE OF \"Nights\", \"Room\" ON \"Stays\"\r\nWHEN NewRow.Nights > 9"
      u"\r\nBEGIN\r\n  SET NewRow.Rate = 0;\r\nEND\r\nDESCRIPTION 'Long ''stays'''");
  EXPECT_EQ(rate.GetDropSQL(false, false), u"DROP TRIGGER \"Rate\" FROM \"Stays\"");
  TCVNTrigger& load = f.Catalog.AddTrigger(*f.Stays, u"Load", CVN_TRIGGER_INSTEAD_OF, CVN_TRIGGER_LOADUPDATE,
                                           u"BEGIN\r\nEND");
  EXPECT_EQ(load.GetCreateSQL(false, false, false),
            u"CREATE TRIGGER \"Load\" INSTEAD OF LOAD UPDATE ON \"Stays\"\r\nBEGIN\r\nEND");
  // An update trigger without columns writes no OF; a body without a line
  // break contributes nothing after it.
  TCVNTrigger& bare = f.Catalog.AddTrigger(*f.Stays, u"Bare", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE, u"");
  // Replaces the whole definition by its heading alone, with no line break and no body behind it.
  bare.Definition().SetExpression(u"TRIGGER \"Bare\"");
  EXPECT_EQ(bare.GetCreateSQL(false, false, false), u"CREATE TRIGGER \"Bare\" AFTER UPDATE ON \"Stays\"\r\n");

  // ALTER writes the target's text without its description, then the
  // description when it changed.
  TTriggers other;
  // The target lives in a second catalog, so both triggers can be called Rate. It differs in time,
  // columns, body, condition and description.
  TCVNTrigger& changed = other.Catalog.AddTrigger(*other.Stays, u"Rate", CVN_TRIGGER_AFTER,
                                                  CVN_TRIGGER_UPDATE, u"BEGIN\r\nEND", u"", {u"Nights"});
  changed.SetDescription(u"Changed");
  // The difference is taken from rate towards changed, so the statement shows the values of
  // changed. The WHEN clause of rate is gone because the target has no condition.
  rate.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(rate.GetAlterSQL(),
            u"ALTER TRIGGER \"Rate\" AFTER UPDATE OF \"Nights\" ON \"Stays\"\r\nBEGIN\r\nEND\r\nDESCRIPTION "
            u"'Changed'");
  // Compared with itself a trigger has no difference, and the statement stays empty.
  changed.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(changed.GetAlterSQL(), u"");
}

TEST(Trigger, Validation) {
  // OfColumns tells whether the trigger is added with a column list, and Reason is the part of the
  // message that stands in brackets.
  struct Case {
    const char* What;
    int32_t Time;
    int32_t Type;
    bool OfColumns;
    std::u16string Reason;
  };
  const Case cases[] = {
      {"time 0", 0, CVN_TRIGGER_INSERT, false, u"The trigger action time is invalid"},
      {"time 5", 5, CVN_TRIGGER_INSERT, false, u"The trigger action time is invalid"},
      {"type 6", CVN_TRIGGER_AFTER, 6, false, u"The trigger action type is invalid"},
      // The record keeps an OF list only for update triggers, so no other kind
      // may have one.
      {"OF for All", CVN_TRIGGER_AFTER, CVN_TRIGGER_ALL, true,
       u"A column list can only be specified for an update trigger"},
      {"OF for Insert", CVN_TRIGGER_BEFORE, CVN_TRIGGER_INSERT, true,
       u"A column list can only be specified for an update trigger"},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty trigger collection, so the count below speaks for that case
    // alone.
    TTriggers f;
    const TRaised raised = Raised([&] {
      if (c.OfColumns)
        f.Catalog.AddTrigger(*f.Stays, u"T", c.Time, c.Type, u"BEGIN\r\nEND", u"", {u"Room"});
      else
        f.Catalog.AddTrigger(*f.Stays, u"T", c.Time, c.Type, u"BEGIN\r\nEND");
    });
    EXPECT_EQ(raised.Code, 100) << c.What;
    EXPECT_EQ(raised.Message,
              u"There is an error in the metadata for the trigger T in the table Stays (" + c.Reason + u")")
        << c.What;
    // A refused trigger must not stay behind in the collection.
    EXPECT_EQ(f.Stays->Triggers().Count(), 0) << c.What;
  }
}

TEST(Trigger, RecordAndRoutineVersion) {
  TTriggers f;
  TCVNTrigger& trigger = f.Catalog.AddTrigger(*f.Stays, u"Rate", CVN_TRIGGER_ERROR, CVN_TRIGGER_UPDATE,
                                              u"BEGIN\r\nEND", u"NewRow.Nights > 1", {u"Nights"});
  TCVNMemoryStream stream(csUnicode);
  trigger.Save(stream, false);
  // Writing left the position at the end; loading has to start from the beginning.
  stream.SetPosition(0);
  // The copy is made by the same collection but never added to it, so its equal name causes no
  // clash.
  std::unique_ptr<TCVNConfigObject> copy = f.Stays->Triggers().GetNewObject();
  copy->Load(stream);
  // Load must consume exactly what Save wrote; a field read too many or too few would show here.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(copy->Compare(trigger, true));

  // Before 2.04 no routine version is stored: the body is in the older
  // dialect until the trigger changes.
  TCVNMemoryStream old(csUnicode);
  // The fields must be written in the order in which Load reads them. As this is an insert
  // trigger, the record has no column list either.
  old.WriteInteger(trigger.ID()), old.WriteString(u"Rate"), old.WriteString(u""), old.WriteBoolean(false);
  old.WriteBoolean(false), old.WriteInteger(CVN_TRIGGER_AFTER), old.WriteInteger(CVN_TRIGGER_INSERT);
  old.WriteString(u""), old.WriteString(u"TRIGGER \"Rate\"\r\nBEGIN\r\nEND");
  // The version has to be set before Load, which would otherwise expect a routine version that
  // this record does not contain.
  f.Catalog.SetVersion(20300);
  old.SetPosition(0);
  trigger.Load(old);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(trigger.RoutineVersion(), 20300);
  // The trigger had the column Nights before; loading replaces the old state instead of adding to
  // it.
  EXPECT_EQ(trigger.TriggerColumns().Count(), 0);
  f.Catalog.SetVersion(CVN_FORMAT_VERSION);
  // Changing the description alone is enough to lift the routine version from 20300 to the current
  // format.
  trigger.SetDescription(u"changed");
  EXPECT_EQ(trigger.RoutineVersion(), CVN_FORMAT_VERSION);
}

TEST(Trigger, RowVariablesByActionType) {
  struct Case {
    const char* What;
    int32_t Type;
    std::u16string Condition;
    bool Compiles;
  };
  // An insert offers only the new row, a delete only the old one, and an update both. Row names
  // are found whatever their case, as oldrow shows, and a column without a row name is refused
  // even where both rows exist.
  const Case cases[] = {
      {"insert reads the new row", CVN_TRIGGER_INSERT, u"NewRow.Nights > 1", true},
      {"insert has no old row", CVN_TRIGGER_INSERT, u"OldRow.Nights > 1", false},
      {"delete has no new row", CVN_TRIGGER_DELETE, u"NewRow.Nights > 1", false},
      {"delete reads the old row", CVN_TRIGGER_DELETE, u"oldrow.Nights > 1", true},
      {"update reads both", CVN_TRIGGER_UPDATE, u"OldRow.Nights < NewRow.Nights", true},
      {"a bare column has no row", CVN_TRIGGER_UPDATE, u"Nights > 1", false},
  };
  for (const Case& c : cases) {
    TTriggers f;
    // Adding stands outside Raised: a trigger whose condition cannot be compiled is still accepted
    // here, and the error is expected from Compile.
    TCVNTrigger& trigger =
        f.Catalog.AddTrigger(*f.Stays, u"T", CVN_TRIGGER_BEFORE, c.Type, u"BEGIN\r\nEND", c.Condition);
    const TRaised raised = Raised([&] { trigger.Compile(); });
    EXPECT_EQ(raised.Code, c.Compiles ? 0 : 700) << c.What;
    if (!c.Compiles) {
      // Only the part of the message that names the trigger is compared, not the details of the
      // error.
      EXPECT_NE(raised.Message.find(u"T check constraint expression"), std::u16string::npos) << c.What;
    }
  }
}

TEST(Trigger, ReferencesAndRenames) {
  TTriggers f;
  // The function and the procedure are added before the trigger is compiled, since its body calls
  // both.
  f.Catalog.AddFunction(u"Fee", u"FUNCTION \"Fee\" (IN \"N\" INTEGER) RETURNS INTEGER BEGIN RETURN 1; END");
  f.Catalog.AddProcedure(u"Note", u"PROCEDURE \"Note\" (IN \"N\" INTEGER) BEGIN END");
  TCVNTrigger& trigger = f.Catalog.AddTrigger(*f.Stays, u"Audit", CVN_TRIGGER_AFTER, CVN_TRIGGER_UPDATE,
                                              u"BEGIN\r\n  IF OldRow.Rate <> Fee(NewRow.Nights) THEN\r\n    "
                                              u"CALL Note(OldRow.Rate);\r\n  END IF;\r\nEND",
                                              u"NewRow.Nights > OldRow.Nights");
  trigger.Compile();
  // Columns count once however often they are used, over condition and body together. The old row
  // has Rate, used twice, and Nights, which makes 2; the new row has only Nights, used in both
  // places, which makes 1.
  EXPECT_EQ(trigger.ReferencedOldRowColumns().Count(), 2);
  EXPECT_EQ(trigger.ReferencedNewRowColumns().Count(), 1);
  EXPECT_EQ(trigger.ReferencedFunctions().Count(), 1);
  EXPECT_EQ(trigger.ReferencedProcedures().Count(), 1);

  // The table's columns and the schema's routines know the trigger depends on them.
  TCVNColumn& nights = static_cast<TCVNColumn&>(*f.Stays->Columns().FindByName(u"Nights", true));
  TCVNColumn& room = static_cast<TCVNColumn&>(*f.Stays->Columns().FindByName(u"Room", true));
  // The dependencies are gathered by this call, so it has to come before the question whether the
  // trigger is among them.
  nights.UpdateDependencies();
  EXPECT_TRUE(nights.DependencyExists(trigger, false));
  TCVNFunction& fee = f.Catalog.Default().Functions().GetFunction(0);
  fee.UpdateDependencies();
  EXPECT_TRUE(fee.DependencyExists(trigger, false));

  // Renames reach the condition and the body; unrelated ones change nothing.
  f.Catalog.SetModified(false);
  // The trigger never mentions Room, so this rename must leave the catalog unmodified.
  trigger.ChangeReferencedName(room, u"Suite");
  EXPECT_FALSE(f.Catalog.GetModified());
  trigger.ChangeReferencedName(nights, u"Stay");
  trigger.ChangeReferencedName(fee, u"Charge");
  EXPECT_TRUE(f.Catalog.GetModified());
  // Both rows' uses of Nights are renamed, while the row names in front of them stay.
  EXPECT_EQ(trigger.ConditionExpr().Expression(), u"NewRow.Stay > OldRow.Stay");
  // The definition starts with a heading line that the body passed to AddTrigger did not have.
  // Only the renamed identifiers change; Rate, Note and the layout are kept.
  EXPECT_EQ(trigger.Definition().Expression(),
            u"TRIGGER \"Audit\"\r\nBEGIN\r\n  IF OldRow.Rate <> Charge(NewRow.Stay) THEN\r\n    CALL "
            u"Note(OldRow.Rate);"
            u"\r\n  END IF;\r\nEND");
}

}  // namespace
}  // namespace cvn::testing
