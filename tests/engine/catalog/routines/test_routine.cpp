/*
 * Checks stored procedures and functions on the way from statement text to object and back. A
 * routine is made either by the catalog from a definition or by hand, with BuildParams,
 * BuildResultParam and BuildModule reading a parsed statement. Further tests follow a routine
 * through a call into an external module, through saving and loading at two versions, and through
 * the checks on names and lock slots shared by both kinds of routine. Errors are caught with
 * Raised, whose Code is 0 when nothing was raised.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvnparam.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::test {
namespace {

// Members are constructed in declaration order and destroyed in reverse. Config must stay ahead of
// Catalog so that it is alive for the whole life of the catalog that points to it.
struct TRoutines {
  TRoutines() : Catalog(&Config) {}
  TTableConfig Config;
  TTableCatalog Catalog;
};

TEST(Routine, TextsFromTheCompiledDefinition) {
  TRoutines f;
  // The header is written anew from the parameters, so the VARCHAR comes back with its collation
  // spelled out. The body is kept letter for letter, down to the lower-case begin.
  TCVNProcedure& book = f.Catalog.AddProcedure(
      u"Book",
      u"PROCEDURE \"Book\" (IN \"Guest\" VARCHAR(40) DESCRIPTION 'Who', OUT \"Night\" DATE, INOUT \"Rate\" "
      u"DECIMAL(19,2))\r\nbegin\r\n  SET Rate = 1;\r\nEND\r\n");
  book.SetDescription(u"Books a room");
  // 12000 is printed as 1.20: 12000 / 10000 gives 1, and the remaining 2000 / 100 gives 20. In the
  // same way 20000 becomes 2.00 below.
  book.SetUserVersion(12000);
  // An INOUT parameter counts on both sides: Guest and Rate are inputs, Night and Rate are
  // outputs, so three parameters give 2 and 2.
  EXPECT_EQ(book.NumInputParams(), 2);
  EXPECT_EQ(book.NumOutputParams(), 2);
  // This definition already ends with a line break, and just one stands before DESCRIPTION. The
  // function below ends without one and still gets one before VERSION.
  EXPECT_EQ(
      book.GetCreateSQL(false, false, false),
      u"CREATE PROCEDURE \"Book\" (IN \"Guest\" VARCHAR(40) COLLATE \"ANSI\" DESCRIPTION 'Who', OUT "
      u"\"Night\" "
      u"DATE, INOUT \"Rate\" DECIMAL(19,2))\r\nbegin\r\n  SET Rate = 1;\r\nEND\r\nDESCRIPTION 'Books a room'"
      u"\r\nVERSION 1.20");
  EXPECT_EQ(book.GetDropSQL(false, false), u"DROP PROCEDURE \"Book\"");

  TCVNFunction& nights =
      f.Catalog.AddFunction(u"Nights", u"FUNCTION \"Nights\" () RETURNS INTEGER BEGIN RETURN 1; END");
  nights.SetAttributes(u"pure");
  EXPECT_EQ(nights.ResultParam().NameField(), u"Result");
  // No user version was set on this function, so it shows as 1.00.
  EXPECT_EQ(nights.GetCreateSQL(false, false, false),
            u"CREATE FUNCTION \"Nights\" ()\r\nRETURNS INTEGER\r\nBEGIN RETURN 1; END\r\nVERSION "
            u"1.00\r\nATTRIBUTES 'pure'");
  EXPECT_EQ(nights.GetDropSQL(false, false), u"DROP FUNCTION \"Nights\"");

  // ALTER: the target's text without details, then the details that differ.
  TRoutines other;
  // The changed function lives in a second catalog because a schema refuses two routines of the
  // same name.
  TCVNFunction& changed =
      other.Catalog.AddFunction(u"Nights", u"FUNCTION \"Nights\" () RETURNS INTEGER BEGIN RETURN 2; END");
  changed.SetAttributes(u"pure");
  changed.SetUserVersion(20000);
  // Called on the source and given the target. The attributes are equal on both sides and drop out
  // of the text, while the version differs, 1.00 against 2.00, and is written.
  nights.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(nights.GetAlterSQL(),
            u"ALTER FUNCTION \"Nights\" ()\r\nRETURNS INTEGER\r\nBEGIN RETURN 2; END\r\nVERSION 2.00");
  // Body and version go back to those of nights, and PrepareDifference is run again to take in the
  // changed target.
  changed.Definition().SetExpression(u"FUNCTION \"Nights\" () RETURNS INTEGER BEGIN RETURN 1; END");
  changed.SetUserVersion(10000);
  nights.PrepareDifference(dtAlter, &changed, u';');
  EXPECT_EQ(nights.GetAlterSQL(), u"");
  // A body differing in letter case only is another body.
  changed.Definition().SetExpression(u"FUNCTION \"Nights\" () RETURNS INTEGER BEGIN RETURN 1; end");
  EXPECT_FALSE(nights.Compare(changed, false));
}

TEST(Routine, ParametersFromTheStatement) {
  TRoutines f;
  TParsedRoutine parsed = ParseRoutineStatement(
      f.Catalog,
      u"CREATE FUNCTION \"Tax\" (IN \"Amount\" DECIMAL(19,2), \"Kind\" CHAR(3)) RETURNS DECIMAL(19,2) "
      u"BEGIN RETURN Amount; END");
  // The caller owns the new object. It comes back as the base type, and the cast relies on the
  // Functions list making functions.
  std::unique_ptr<TCVNConfigObject> object = f.Catalog.Default().Functions().GetNewObject();
  auto& tax = static_cast<TCVNFunction&>(*object);
  tax.BuildParams(*parsed.Routine);
  tax.BuildResultParam(*parsed.Routine);
  tax.BuildModule(*parsed.Routine);
  ASSERT_EQ(tax.Params().Count(), 2);
  EXPECT_EQ(tax.Params().GetParam(1).NameField(), u"Kind");
  // Kind has no mode in the statement and becomes an input. Its CHAR type shows as the fixed
  // subtype.
  EXPECT_EQ(tax.Params().GetParam(1).ParamType(), CVN_PARAM_TYPE_IN);
  EXPECT_EQ(tax.Params().GetParam(1).SubType(), CVN_SUBTYPE_FIXED);
  EXPECT_EQ(tax.ResultParam().ParamType(), CVN_PARAM_TYPE_RETURNS);
  EXPECT_EQ(tax.ResultParam().Scale(), 2);
  EXPECT_EQ(tax.ImplementationType(), CVN_ROUTINE_IMPLEMENTATION_SQL);
  // A scale the type refuses changes nothing and marks nothing modified.
  tax.ResultParam().SetModified(false);
  tax.ResultParam().SetScale(5);
  EXPECT_EQ(tax.ResultParam().Scale(), 2);
  EXPECT_FALSE(tax.ResultParam().GetModified());

  // A procedure's result is cleared; EXTERNAL NAME needs an existing module.
  TParsedRoutine external =
      ParseRoutineStatement(f.Catalog, u"CREATE PROCEDURE \"Sum\" (IN \"A\" INTEGER) EXTERNAL NAME \"Calc\"");
  std::unique_ptr<TCVNConfigObject> sum = f.Catalog.Default().Procedures().GetNewObject();
  auto& procedure = static_cast<TCVNProcedure&>(*sum);
  procedure.SetName(u"Sum");
  procedure.BuildResultParam(*external.Routine);
  EXPECT_EQ(procedure.ResultParam().ParamType(), CVN_PARAM_TYPE_NONE);
  const TRaised missing = Raised([&] { procedure.BuildModule(*external.Routine); });
  EXPECT_EQ(missing.Code, 401);
  EXPECT_EQ(missing.Message, u"The module Calc does not exist");
  // The same statement is built again once the module exists, so a refused BuildModule does not
  // spoil the object for another try.
  f.Config.AddModule(u"Calc");
  procedure.BuildModule(*external.Routine);
  EXPECT_EQ(procedure.ImplementationType(), CVN_ROUTINE_IMPLEMENTATION_EXTERNAL);
  // The parameter list is empty although the statement names A, because BuildParams was not called
  // for this object.
  EXPECT_EQ(procedure.BuildRoutineText(false), u"PROCEDURE \"Sum\" ()\r\nEXTERNAL NAME \"Calc\"");
}

TEST(Routine, ExternalRoutineCallsItsModule) {
  TRoutines f;
  f.Config.AddModule(u"Calc");
  TCVNProcedure& sum = f.Catalog.AddProcedure(
      u"Sum", u"PROCEDURE \"Sum\" (IN \"A\" INTEGER, OUT \"S\" INTEGER) EXTERNAL NAME \"Calc\"");
  ASSERT_EQ(sum.ImplementationType(), CVN_ROUTINE_IMPLEMENTATION_EXTERNAL);
  // The handle is nonzero from OpenModule until CloseModule sets it back to 0, and the external
  // call is made in between.
  EXPECT_EQ(Raised([&] { sum.OpenModule(); }).Code, 0);
  ASSERT_NE(sum.ModuleHandle(), 0u);
  TCVNParamValues values(csUnicode);
  // S is passed without a value, as the place for the result; the call leaves 20 + 22 = 42 in it.
  for (const auto& [name, kind, value] :
       {std::tuple{u"A", ptInput, 20}, {u"B", ptInput, 22}, {u"S", ptOutput, 0}}) {
    TCVNParamValue& param = values.CreateNew();
    param.SetName(name);
    param.SetParamType(kind);
    param.SetDataType(CVN_TYPE_INTEGER);
    if (kind == ptInput) param.SetAsInteger(value);
  }
  sum.CallExternalRoutine(values);
  EXPECT_EQ(values.FindByName(u"S").AsInteger(), 42);
  sum.CloseModule();
  EXPECT_EQ(sum.ModuleHandle(), 0u);

  // The module knows the routine depends on it, and a rename reaches it.
  f.Config.Referrers = {&f.Catalog.Default().Procedures()};
  TCVNModule& calc = sum.Module();
  calc.UpdateDependencies();
  EXPECT_TRUE(calc.DependencyExists(sum, false));
  // The routine is handed the module and its new name, and updates the module name it keeps
  // itself.
  sum.ChangeReferencedName(calc, u"Maths");
  EXPECT_EQ(sum.ModuleName(), u"Maths");
}

TEST(Routine, RecordAndVersionGates) {
  TRoutines f;
  TCVNFunction& tax = f.Catalog.AddFunction(
      u"Tax", u"FUNCTION \"Tax\" (IN \"A\" INTEGER) RETURNS INTEGER BEGIN RETURN 1; END");
  // The security type and the owner are kept (running with the owner's rights
  // is the executing code's).
  tax.SetSecurityType(1);
  tax.SetOwner(&f.Config.AddUser(u"Clerk"));
  TCVNMemoryStream stream(csUnicode);
  tax.Save(stream, false);
  stream.SetPosition(0);
  std::unique_ptr<TCVNConfigObject> copy = f.Catalog.Default().Functions().GetNewObject();
  copy->Load(stream);
  // Load must use up the record to its end. A position short of the size would mean that Save and
  // Load disagree about a field.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(copy->Compare(tax, true));
  EXPECT_EQ(static_cast<TCVNFunction&>(*copy).SecurityType(), 1);
  EXPECT_EQ(static_cast<TCVNFunction&>(*copy).GetOwner()->NameField(), u"Clerk");
  EXPECT_EQ(static_cast<TCVNFunction&>(*copy).LockSlot(), tax.LockSlot());

  // Before 2.04: no attributes or user version after the owner, no routine
  // version (the body is parsed in the older dialect).
  const auto writeOld = [&](TCVNMemoryStream& s, int32_t lockSlot) {
    // The order of these writes is the record layout. The comma operator runs its operands from
    // left to right, so the fields land as listed. Since tax is captured by reference, its
    // definition and parameters are read anew at each call.
    s.WriteInteger(tax.ID()), s.WriteString(u"Tax"), s.WriteString(u""), s.WriteBoolean(false);
    s.WriteBoolean(false), s.WriteString(u"System"), s.WriteInteger(0);
    s.WriteInteger(0), s.WriteInteger(0), s.WriteString(tax.Definition().Expression()), s.WriteString(u"");
    tax.Params().Save(s, false);
    tax.ResultParam().Save(s, false);
    // The slot is the last field, so a caller can vary it without moving the others.
    s.WriteInteger(lockSlot);
  };
  TCVNMemoryStream old(csUnicode);
  writeOld(old, 7);
  // Must come before Load, which goes by the catalog's version. The record holds no routine
  // version, and the routine ends up with 20300 from the catalog.
  f.Catalog.SetVersion(20300);
  old.SetPosition(0);
  tax.Load(old);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(tax.RoutineVersion(), 20300);
  EXPECT_EQ(tax.LockSlot(), 7);
  f.Catalog.SetVersion(CVN_FORMAT_VERSION);
  // A change stamps the routine with the version now in force, so RoutineVersion moves from 20300
  // to CVN_FORMAT_VERSION.
  tax.SetDescription(u"changed");
  EXPECT_EQ(tax.RoutineVersion(), CVN_FORMAT_VERSION);

  // A lock slot outside 1..4096 is refused.
  TCVNMemoryStream corrupt(csUnicode);
  writeOld(corrupt, 4097);
  // Back to 20300 because this record has the old layout too; at a later version Load would look
  // for fields that are not there and misread the slot.
  f.Catalog.SetVersion(20300);
  corrupt.SetPosition(0);
  const TRaised raised = Raised([&] { tax.Load(corrupt); });
  EXPECT_EQ(raised.Code, 601);
  EXPECT_EQ(raised.Message, u"The function Tax is corrupt (the lock slot 4097 is outside 1 to 4096)");
}

TEST(Routine, NamesLockSlotsAndReferences) {
  TRoutines f;
  f.Catalog.AddFunction(u"Base", u"FUNCTION \"Base\" () RETURNS INTEGER BEGIN RETURN 1; END");
  TCVNFunction& fact = f.Catalog.AddFunction(
      u"Fact", u"FUNCTION \"Fact\" (IN \"N\" INTEGER) RETURNS INTEGER BEGIN RETURN Fact(1) + Base(); END");
  // Base took slot 1, so Fact has 2. The refused FACT below uses up none, which is why Log gets 3.
  EXPECT_EQ(fact.LockSlot(), 2);
  // Procedures and functions share one name space.
  const TRaised clash = Raised([&] { f.Catalog.AddProcedure(u"FACT", u"PROCEDURE \"FACT\" () BEGIN END"); });
  EXPECT_EQ(clash.Code, 400);
  EXPECT_EQ(clash.Message, u"The function Fact already exists in the schema Default");
  TCVNProcedure& log = f.Catalog.AddProcedure(u"Log", u"PROCEDURE \"Log\" () BEGIN END");
  // The rename check covers both kinds of routine and ignores letter case: the function Base stops
  // a procedure from becoming base, and the procedure Log stops a function from becoming LOG.
  const TRaised renamed = Raised([&] { f.Catalog.Default().Procedures().CheckRename(log, u"base"); });
  EXPECT_EQ(renamed.Code, 400);
  EXPECT_EQ(renamed.Message, u"The function Base already exists in the schema Default");
  EXPECT_EQ(Raised([&] { f.Catalog.Default().Functions().CheckRename(fact, u"LOG"); }).Message,
            u"The procedure Log already exists in the schema Default");
  EXPECT_EQ(log.LockSlot(), 3);
  // Slot 3 gives 12288 + 33566721 = 33579009, two steps of 4096 above routine 1 at 33570817. The
  // index moves by the same two, from 12291 to 12293.
  EXPECT_EQ(log.GetLockSpace(ltExclusive), (TCVNLockSpace{3 * 4096 + 33566721, 4096, 12293}));
  EXPECT_EQ(log.GetLockSpace(ltRead), TCVNLockSpace{});

  // A recursive call is no reference of its own, but a rename reaches it.
  fact.Compile();
  ASSERT_EQ(fact.ReferencedFunctions()->Count(), 1);
  EXPECT_EQ(fact.ReferencedFunctions()->GetFunction(0).NameField(), u"Base");
  // Here fact is both the routine being changed and the one referred to. Just the call in the body
  // becomes Factorial; the name in the header stays Fact.
  fact.ChangeReferencedName(fact, u"Factorial");
  EXPECT_EQ(fact.Definition().Expression(),
            u"FUNCTION \"Fact\" (IN \"N\" INTEGER) RETURNS INTEGER BEGIN RETURN Factorial(1) + Base(); END");

  // Every lock slot taken: the next routine is refused with 405.
  std::vector<std::unique_ptr<TCVNConfigObject>> held;
  TCVNRoutines& routines = f.Catalog.Default().Routines();
  // Takes the earlier routines off the list, so that slots 1 to 4096 are each in use exactly once.
  routines.Clear();
  for (int32_t slot = 1; slot <= CVN_MAX_LOCK_SLOT; ++slot) {
    held.push_back(f.Catalog.Default().Procedures().GetNewObject());
    static_cast<TCVNProcedure&>(*held.back()).SetLockSlot(slot);
    // The list just refers to the procedures; held owns them.
    routines.AddReference(*held.back());
  }
  const TRaised full = Raised([&] { routines.GetNewLockSlot(); });
  EXPECT_EQ(full.Code, 405);
  EXPECT_EQ(full.Message, u"The maximum number of routines in the schema Default has been reached (4096)");
  EXPECT_EQ(Raised([&] { f.Catalog.GetNewRoutineLockSlot(); }).Message, full.Message);
  // held is destroyed before f, so the references must go first. Otherwise the list would be left
  // pointing to freed procedures.
  routines.Clear();
}

}  // namespace
}  // namespace cvn::test
