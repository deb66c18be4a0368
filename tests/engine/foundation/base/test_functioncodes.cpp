/*
 * Pins the display names of function codes and the numeric values of the cursor codes.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvnfunctioncodes.h"

namespace cvn {
namespace {

TEST(FunctionCodes, NamesOfKnownUnknownAndUserCodes) {
  // Codes without a name, such as 9, -1 and 9997, read as "None", while 10000 and 123456 read as
  // user functions with the number in brackets.
  const struct {
    int32_t Code;
    const char16_t* Name;
  } cases[] = {
      {fcNone, u"None"},
      {fcFirstRow, u"First Row"},
      {fcInsertRow, u"Insert Row"},
      {fcSetToSequenceNumber, u"Set to Sequence #"},
      {fcGrantPrivileges, u"Grant Privilege(s)"},
      {fcGeneralCallbackResponse, u"General Callback Response"},
      {9, u"None"},
      {-1, u"None"},
      {9997, u"None"},
      {10000, u"User Function [10000]"},
      {123456, u"User Function [123456]"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFunctionName(c.Code), c.Name) << c.Code;
}

// The literal numbers are deliberate: comparing against other constants would let a renumbering
// pass unnoticed.
TEST(FunctionCodes, CursorCodesAreTheProtocolRequestCodes) {
  EXPECT_EQ(fcFirstRow, 210);
  EXPECT_EQ(fcLastRow, 211);
  EXPECT_EQ(fcNextRow, 212);
  EXPECT_EQ(fcPriorRow, 213);
  EXPECT_EQ(fcLocateRow, 218);
  EXPECT_EQ(fcLockRow, 230);
  EXPECT_EQ(fcInsertRow, 235);
  EXPECT_EQ(fcDeleteRow, 237);
  EXPECT_EQ(fcImportFromFile, 245);
  EXPECT_EQ(fcExportToFile, 246);
}

}  // namespace
}  // namespace cvn
