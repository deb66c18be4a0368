/*
 * Builds the sentences a session reports about a statement, as text functions without shared
 * state. Functions that take a kind choose among a starting, a not-completed and a completed
 * sentence; the setting, state and feature functions word only a completion. The verb, noun and
 * participle come from constant tables indexed by action, from the grant and revoke rows, or stand
 * in the function itself. Role and privilege texts share OnText.
 */
#include "engine/local/engine/cvnstatustexts.h"

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

// One action in the three forms the sentences need: Verb opens the starting text, Noun names the
// action that did not complete, Participle tells what was done.
struct TWords {
  const char16_t* Verb;
  const char16_t* Noun;
  const char16_t* Participle;
};

// Indexed by the value of TCVNStatusAction, so the rows must stand in the enum's order and a new
// action needs its row at the same place. Verify is 5 and finds the sixth row, "Verifying".
constexpr TWords kObjectWords[] = {
    {u"Creating", u"creation", u"created"},
    {u"Altering", u"alteration", u"altered"},
    {u"Dropping", u"drop", u"dropped"},
    {u"Renaming", u"rename", u"renamed"},
    {u"Emptying", u"empty", u"emptied"},
    {u"Verifying", u"verify", u"verified"},
    {u"Optimizing", u"optimization", u"optimized"},
    {u"Importing", u"import", u"imported"},
    {u"Exporting", u"export", u"exported"},
    {u"Backing up", u"back up", u"backed up"},
    {u"Restoring", u"restore", u"restored"},
    {u"Migrating", u"migrate", u"migrated"},
    {u"Publishing", u"publish", u"published"},
    {u"Unpublishing", u"unpublish", u"unpublished"},
    {u"Saving updates for", u"updates save", u"saved"},
    {u"Loading updates for", u"updates load", u"loaded"},
};

// Indexed by TCVNFileStatusAction in the same way: Copy 0, Rename 1, Delete 2.
constexpr TWords kFileWords[] = {
    {u"Copying", u"copy", u"copied"},
    {u"Renaming", u"rename", u"renamed"},
    {u"Deleting", u"deletion", u"deleted"},
};

constexpr TWords kGrantWords = {u"Granting", u"grant", u"granted"};
constexpr TWords kRevokeWords = {u"Revoking", u"revoke", u"revoked"};

// The three texts of two objects: the first is acted on "on" the second.
std::u16string OnText(const TWords& words, TCVNStatusKind kind, std::u16string_view firstType,
                      std::u16string_view firstName, std::u16string_view secondType,
                      std::u16string_view secondName) {
  switch (kind) {
    case skStarting:
      return FormatStr(u"%s the %s %s on the %s %s...",
                       {words.Verb, firstType, firstName, secondType, secondName});
    case skNotCompleted:
      return FormatStr(u"The %s of the %s %s on the %s %s did not complete",
                       {words.Noun, firstType, firstName, secondType, secondName});
    // A kind other than the two above gets the completed text, so skCompleted needs no case of its
    // own, here and in the other functions with a kind.
    default:
      return FormatStr(u"The %s %s was %s successfully on the %s %s",
                       {firstType, firstName, words.Participle, secondType, secondName});
  }
}

}  // namespace

std::u16string ObjectStatusText(TCVNStatusAction action, TCVNStatusKind kind, std::u16string_view typeName,
                                std::u16string_view name, std::u16string_view detail) {
  const TWords& words = kObjectWords[static_cast<int32_t>(action)];
  switch (kind) {
    case skStarting: {
      // Altering the table Orders with the detail Adding Total gives "Altering the table Orders -
      // Adding Total...". For other actions, or an empty detail, the name stands alone; the other
      // two kinds leave the detail out.
      const bool detailed =
          !detail.empty() && (action == TCVNStatusAction::Alter || action == TCVNStatusAction::Verify);
      const std::u16string shown =
          detailed ? std::u16string(name) + u" - " + std::u16string(detail) : std::u16string(name);
      return FormatStr(u"%s the %s %s...", {words.Verb, typeName, shown});
    }
    case skNotCompleted:
      return FormatStr(u"The %s of the %s %s did not complete", {words.Noun, typeName, name});
    default:
      return FormatStr(u"The %s %s was %s successfully", {typeName, name, words.Participle});
  }
}

std::u16string CompareStatusText(TCVNStatusKind kind, std::u16string_view sourceType,
                                 std::u16string_view sourceName, std::u16string_view targetType,
                                 std::u16string_view targetName) {
  // There is one action, so its words stand here as values instead of in a table; the sentences
  // differ from OnText in joining the objects with "to".
  switch (kind) {
    case skStarting:
      return FormatStr(u"%s the %s %s to the %s %s...",
                       {u"Comparing", sourceType, sourceName, targetType, targetName});
    case skNotCompleted:
      return FormatStr(u"The %s of the %s %s to the %s %s did not complete",
                       {u"comparison", sourceType, sourceName, targetType, targetName});
    default:
      return FormatStr(u"The %s %s was %s successfully to the %s %s",
                       {sourceType, sourceName, u"compared", targetType, targetName});
  }
}

std::u16string RoleStatusText(bool grant, TCVNStatusKind kind, std::u16string_view granteeType,
                              std::u16string_view granteeName, std::u16string_view roleType,
                              std::u16string_view roleName) {
  // The role is what is acted on, so it goes first and the grantee second, the reverse of this
  // function's parameters: "Granting the role Readers on the user Guest...".
  return OnText(grant ? kGrantWords : kRevokeWords, kind, roleType, roleName, granteeType, granteeName);
}

std::u16string PrivilegeStatusText(bool grant, TCVNStatusKind kind, std::u16string_view objectType,
                                   std::u16string_view objectName, std::u16string_view privilegeName) {
  // The privilege takes the first place under a fixed type word: "The grant of the privilege
  // SELECT on the table Orders did not complete".
  return OnText(grant ? kGrantWords : kRevokeWords, kind, u"privilege", privilegeName, objectType,
                objectName);
}

std::u16string FileStatusText(TCVNFileStatusAction action, TCVNStatusKind kind, std::u16string_view storeType,
                              std::u16string_view storeName, std::u16string_view fileName) {
  const TWords& words = kFileWords[static_cast<int32_t>(action)];
  switch (kind) {
    case skStarting:
      return FormatStr(u"%s the file %s in the %s %s...", {words.Verb, fileName, storeType, storeName});
    case skNotCompleted:
      return FormatStr(u"The %s of the file %s in the %s %s did not complete",
                       {words.Noun, fileName, storeType, storeName});
    default:
      return FormatStr(u"The file %s in the %s %s was %s successfully",
                       {fileName, storeType, storeName, words.Participle});
  }
}

std::u16string SettingStatusText(std::u16string_view settingName) {
  return FormatStr(u"The %s %s was %s successfully", {settingName, u"setting", u"set"});
}

std::u16string StateStatusText(TCVNStateStatusAction action, std::u16string_view typeName,
                               std::u16string_view name) {
  // Whatever is neither Reset nor Enable reads as disabled, so a new action needs its own branch
  // here.
  const char16_t* participle = action == TCVNStateStatusAction::Reset    ? u"reset"
                               : action == TCVNStateStatusAction::Enable ? u"enabled"
                                                                         : u"disabled";
  return FormatStr(u"The %s %s was %s successfully", {typeName, name, participle});
}

std::u16string FeatureStatusText(bool enable, std::u16string_view typeName, std::u16string_view name,
                                 std::u16string_view feature) {
  // Built in two steps: the feature and its new state become one participle, which then fills the
  // usual completion sentence. Feature triggers on table Orders gives "The table Orders was
  // triggers enabled successfully".
  const std::u16string participle = FormatStr(enable ? u"%s enabled" : u"%s disabled", {feature});
  return FormatStr(u"The %s %s was %s successfully", {typeName, name, participle});
}

std::u16string ExecuteStatusText(TCVNStatusKind kind, std::u16string_view typeName, int64_t rowsAffected,
                                 bool hasRowsAffected, int64_t elapsedTime, bool hasTiming) {
  // Dividing as double keeps the fraction: 1500 ms become 1.5, where integer division would give
  // 1.
  const std::u16string seconds = FloatToString(static_cast<double>(elapsedTime) / 1000.0);
  const std::u16string rows = IntToStr16(rowsAffected);
  switch (kind) {
    case skStarting:
      return FormatStr(u"Executing the %s...", {typeName});
    case skNotCompleted:
      // The timing is tested before the row count, because the row count appears only in sentences
      // that also give the seconds; without timing hasRowsAffected has no effect.
      if (!hasTiming) return FormatStr(u"The execution of the %s did not complete", {typeName});
      if (hasRowsAffected)
        return FormatStr(u"The execution of the %s did not complete, %s rows were affected in %s seconds",
                         {typeName, rows, seconds});
      return FormatStr(u"The execution of the %s did not complete and was stopped at %s seconds",
                       {typeName, seconds});
    default:
      if (!hasTiming) return FormatStr(u"The %s was executed successfully", {typeName});
      if (hasRowsAffected)
        return FormatStr(u"The %s was executed successfully, %s rows were affected in %s seconds",
                         {typeName, rows, seconds});
      return FormatStr(u"The %s was executed successfully in %s seconds", {typeName, seconds});
  }
}

std::u16string_view GetFixedText(bool fixed) noexcept { return fixed ? u"Fixed" : u"Not Fixed"; }

}  // namespace cvn
