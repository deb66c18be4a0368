#pragma once
// The status texts of statements: what a session tells its client when a
// statement starts (kind 0), does not complete (kind 1) and completes (kind 2).
// Every reporter of the session builds its text here and hands it to the
// session's status message; these are the engine's whole status vocabulary.
// Objects are shown by their type name (lower case) and name.

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn {

enum TCVNStatusKind : int32_t { skStarting = 0, skNotCompleted = 1, skCompleted = 2 };

// The one-object statements.
enum class TCVNStatusAction : int32_t {
  Create,
  Alter,
  Drop,
  Rename,
  Empty,
  Verify,
  Optimize,
  Import,
  Export,
  Backup,
  Restore,
  Migrate,
  Publish,
  Unpublish,
  SaveUpdates,
  LoadUpdates,
};

// "<Verb> the <type> <name>...", "The <noun> of the <type> <name> did not
// complete", "The <type> <name> was <participle> successfully". Detail (alter
// and verify only) follows the name as " - <detail>" in the starting text.
std::u16string ObjectStatusText(TCVNStatusAction action, TCVNStatusKind kind, std::u16string_view typeName,
                                std::u16string_view name, std::u16string_view detail = {});

// Comparing a source object to a target object.
std::u16string CompareStatusText(TCVNStatusKind kind, std::u16string_view sourceType,
                                 std::u16string_view sourceName, std::u16string_view targetType,
                                 std::u16string_view targetName);
// Granting (Grant true) or revoking a role to or from a grantee.
std::u16string RoleStatusText(bool grant, TCVNStatusKind kind, std::u16string_view granteeType,
                              std::u16string_view granteeName, std::u16string_view roleType,
                              std::u16string_view roleName);
// Granting or revoking a privilege on an object.
std::u16string PrivilegeStatusText(bool grant, TCVNStatusKind kind, std::u16string_view objectType,
                                   std::u16string_view objectName, std::u16string_view privilegeName);

enum class TCVNFileStatusAction : int32_t { Copy, Rename, Delete };
// A file in a store.
std::u16string FileStatusText(TCVNFileStatusAction action, TCVNStatusKind kind, std::u16string_view storeType,
                              std::u16string_view storeName, std::u16string_view fileName);

// Completion only: "The <setting> setting was set successfully" (information
// collation, backups store, updates store, files store, migrator).
std::u16string SettingStatusText(std::u16string_view settingName);
enum class TCVNStateStatusAction : int32_t { Reset, Enable, Disable };
std::u16string StateStatusText(TCVNStateStatusAction action, std::u16string_view typeName,
                               std::u16string_view name);
// Enabling (Enable true) or disabling a feature of an object: "... was
// <feature> enabled successfully".
std::u16string FeatureStatusText(bool enable, std::u16string_view typeName, std::u16string_view name,
                                 std::u16string_view feature);

// A statement, procedure or script run, shown by its type name; seconds are
// ElapsedTime (milliseconds) / 1000.
std::u16string ExecuteStatusText(TCVNStatusKind kind, std::u16string_view typeName, int64_t rowsAffected,
                                 bool hasRowsAffected, int64_t elapsedTime, bool hasTiming);

// "Fixed" or "Not Fixed".
std::u16string_view GetFixedText(bool fixed) noexcept;

}  // namespace cvn
