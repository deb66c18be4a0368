#pragma once
// TCVNModuleLibrary: the engine side of one external module library (see
// cvnmoduleabi.h for the contract). It loads the library through the
// environment layer and counts its users, resolves the entry points for the
// configuration's character set, checks that the library is of the wanted kind
// and character set, and turns every engine request into calls of the entries:
// strings go across as ANSI bytes or UTF-16 by character set, returned text and
// data come back through the two-call form, parameter lists travel in their
// stream form, and a failing entry's own message is raised as error 202.
//
// The module configuration object owns one binding and supplies its name, its
// checked file name and its events through TCVNModuleLibraryOwner. A binding
// belongs to one session and is used by one thread at a time; only the
// callback table behind ModuleCallbackInstance is shared, behind its own lock.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/modules/cvnmoduleabi.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

class ECVNException;
class TCVNMemoryStream;
class TCVNParamValues;
class TCVNStringsList;

// Display names of the module kinds ("External Routines", "Text Filter",
// "Word Generator", "Migrator"); empty for any other value.
std::u16string_view ModuleTypeName(int32_t moduleType);
// "ANSI", "Unicode", or empty for any other value.
std::u16string_view ModuleCharSetName(int32_t characterSet);

// What a binding needs of the module object that owns it.
class TCVNModuleLibraryOwner {
 public:
  virtual ~TCVNModuleLibraryOwner() = default;
  // The module's name, for error messages.
  virtual std::u16string LibraryModuleName() const = 0;
  // Character set of the strings that cross the boundary (the configuration's).
  virtual int32_t LibraryCharacterSet() const = 0;
  // The file to load, already checked against the module path policy; raises
  // the policy's error 202 when the configured path is not allowed.
  virtual std::u16string LibraryFileName() const = 0;
  // Keep the library loaded when its last user releases it.
  virtual bool LibraryCached() const = 0;
  // The first user is about to load the library / the last user released it
  // (each announced load is matched by one release).
  virtual void LibraryLoading() {}
  virtual void LibraryReleased() {}
  // A library called back; raising makes the callback answer false.
  virtual void LibraryCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize) = 0;
};

// The entry points, in the order they are resolved.
enum class TCVNModuleEntry : int32_t {
  Validate,
  ValidateCharacterSet,
  SetCallbackFunction,
  Open,
  GetErrorMsg,
  Close,
  CallRoutine,
  GetOutputParams,
  CallTextFilter,
  GetOutputText,
  CallWordGenerator,
  GetParams,
  SetParams,
  GetObjectNames,
  GetCreateObjectStatement,
  GetTableNames,
  GetCreateTableStatement,
  GetIndexNames,
  GetCreateIndexStatement,
  GetTriggerNames,
  GetCreateTriggerStatement,
  GetViewNames,
  GetCreateViewStatement,
  GetFunctionNames,
  GetCreateFunctionStatement,
  GetProcedureNames,
  GetCreateProcedureStatement,
  GetRowsToInsert,
  GetInsertStatement,
  GetInsertParameterStatement,
  GetInsertParameters,
};
inline constexpr int32_t CVN_MODULE_ENTRY_COUNT =
    static_cast<int32_t>(TCVNModuleEntry::GetInsertParameters) + 1;
// The exported name of an entry ("ValidateCVNModule", "CallCVNRoutine", ...).
std::u16string_view ModuleEntryName(TCVNModuleEntry entry);

// Size of the word buffer handed to a word generator, in characters.
inline constexpr int32_t CVN_MODULE_WORD_BUFFER = 1024;

class TCVNModuleLibrary {
 public:
  explicit TCVNModuleLibrary(TCVNModuleLibraryOwner& owner);
  // Frees a library still loaded, without events (the owner is going away);
  // owners that want the events call Shutdown first.
  ~TCVNModuleLibrary();
  TCVNModuleLibrary(const TCVNModuleLibrary&) = delete;
  TCVNModuleLibrary& operator=(const TCVNModuleLibrary&) = delete;

  // One user more: loads the library (and resolves the entries) when needed,
  // then validates it for TypeOfModule (0: no validation), hands it the
  // callback and resolves the entries of that type. On failure the use is
  // released again and error 202 raised.
  void LoadModule(int32_t typeOfModule);
  // One user less; the library is freed when none is left, unless cached.
  void UnloadModule() { Release(false); }
  // Frees the library whatever the count, with events.
  void Shutdown() { Release(true); }

  bool Loaded() const noexcept { return FHandle != nullptr; }
  int32_t InstanceCount() const noexcept { return FInstanceCount; }
  bool Setup() const noexcept { return FSetup; }
  // Text of the last text-filter call.
  const std::u16string& Text() const noexcept { return FText; }
  // Always empty: shared objects carry no version resource.
  const std::u16string& ModuleVersion() const noexcept { return FModuleVersion; }
  const std::u16string& ModuleDescription() const noexcept { return FModuleDescription; }

  // Error 202 "The module is not a <type> module" when the validation entry is
  // missing or refuses the type; then "The module is not compiled to use the
  // <set> character set" when the optional character-set entry refuses the
  // configuration's character set. REQUIRES: the library is loaded.
  void ValidateModule(int32_t typeOfModule);
  // These load and release the library around their question.
  // The first kind of 100, 200, 300, 400 the library accepts; 0 when none;
  // CVN_MODULE_TYPE_NOT_LOADED when it cannot be loaded.
  int32_t ModuleType();
  // 0 or 1 when the library accepts that character set (0 asked first); -1
  // when it accepts neither, lacks the entry or cannot be loaded.
  int32_t ModuleCharSet();
  void CheckModuleType(int32_t typeOfModule);
  void CheckModuleCharSet(int32_t charSetOfModule);
  bool ObjectMigratorModule();
  bool InsertParamsMigratorModule();

  // Sessions of the library.
  CVNModuleHandle OpenModule();
  // Nothing for handle 0; sets ModuleHandle to 0 in every case.
  void CloseModule(CVNModuleHandle& moduleHandle);

  // External routines: ParamValues go in with their type information; the
  // output parameters come back into them.
  void CallRoutine(CVNModuleHandle moduleHandle, std::u16string_view routineName,
                   TCVNParamValues& paramValues);
  // Text filters: the filtered text lands in Text(). In an ANSI configuration
  // the text crosses in the code page of the collation's locale.
  void CallTextFilter(CVNModuleHandle moduleHandle, int32_t collation, std::u16string_view filterType,
                      std::u16string_view textToFilter);
  // Word generators: the library reads and advances Position and returns the
  // next word; an empty word means the text has no more.
  void CallWordGenerator(CVNModuleHandle moduleHandle, int32_t collation, std::u16string_view text,
                         int32_t& position, std::u16string& word, bool searchWords);

  // Migrators.
  void CallGetParams(CVNModuleHandle moduleHandle, TCVNParamValues& paramValues);
  void CallSetParams(CVNModuleHandle moduleHandle, const TCVNParamValues& paramValues);
  void CallGetObjectNames(CVNModuleHandle moduleHandle, TCVNStringsList& objectNames);
  void CallGetCreateObjectStatement(CVNModuleHandle moduleHandle, std::u16string_view objectName,
                                    std::u16string_view objectType, bool postCreate,
                                    std::u16string& createObjectStatement);
  void CallGetTableNames(CVNModuleHandle moduleHandle, TCVNStringsList& tableNames);
  void CallGetCreateTableStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                   std::u16string& createTableStatement);
  void CallGetIndexNames(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                         TCVNStringsList& indexNames);
  void CallGetCreateIndexStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                   std::u16string_view indexName, std::u16string& createIndexStatement);
  void CallGetTriggerNames(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                           TCVNStringsList& triggerNames);
  void CallGetCreateTriggerStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                     std::u16string_view triggerName, std::u16string& createTriggerStatement);
  void CallGetViewNames(CVNModuleHandle moduleHandle, TCVNStringsList& viewNames);
  void CallGetCreateViewStatement(CVNModuleHandle moduleHandle, std::u16string_view viewName,
                                  std::u16string& createViewStatement);
  void CallGetFunctionNames(CVNModuleHandle moduleHandle, TCVNStringsList& functionNames);
  void CallGetCreateFunctionStatement(CVNModuleHandle moduleHandle, std::u16string_view functionName,
                                      std::u16string& createFunctionStatement);
  void CallGetProcedureNames(CVNModuleHandle moduleHandle, TCVNStringsList& procedureNames);
  void CallGetCreateProcedureStatement(CVNModuleHandle moduleHandle, std::u16string_view procedureName,
                                       std::u16string& createProcedureStatement);
  void CallGetRowsToInsert(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                           int32_t& rowsToInsert);
  void CallGetInsertStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                              std::u16string& insertStatement);
  void CallGetInsertParamStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                   std::u16string& insertStatement);
  void CallGetInsertParams(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                           TCVNParamValues& insertParamValues);

  // Error 202 for this module with the given detail.
  [[noreturn]] void ModuleError(std::u16string_view message) const;
  [[noreturn]] void ModuleLoadError(int32_t osErrorCode) const;
  [[noreturn]] void ModuleCallError(TCVNModuleEntry entry, int32_t osErrorCode) const;
  [[noreturn]] void ModuleExecutionError(std::u16string_view message) const;
  [[noreturn]] void ModuleUnloadError(std::u16string_view message) const;

  // The value handed to a library as its callback Instance, and the engine's
  // callback entry; a library's call reaches the owner's LibraryCallback.
  uintptr_t ModuleCallbackInstance() const noexcept { return reinterpret_cast<uintptr_t>(this); }
  static TCVNModuleCallbackFunction ModuleCallbackEntry();
  // What the callback entry does for a live binding: the owner answers.
  void HandleCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize);

 private:
  void Acquire();
  void Release(bool force);
  // The buffer of parameter data, in the owner's current character set.
  TCVNMemoryStream& ParamsStream();
  void ResolveEntry(TCVNModuleEntry entry);
  void ClearEntries() noexcept;
  void SetModuleCallbackFunction();
  // The entry's address; ModuleCallError when it was not resolved.
  void* Entry(TCVNModuleEntry entry) const;
  bool HasEntry(TCVNModuleEntry entry) const { return FEntries[static_cast<size_t>(entry)] != nullptr; }
  // Raises the library's message for a failed call of Entry.
  [[noreturn]] void RaiseCallFailure(CVNModuleHandle moduleHandle, TCVNModuleEntry entry);
  template <typename Char>
  std::u16string ReadErrorMsg(CVNModuleHandle moduleHandle);
  // Parameter data of the two-call form into FParamsStream; false when the
  // library reported no data.
  template <typename Fn>
  bool ReadParamData(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, Fn call);
  // Loads the parameter data that entry returned into paramValues, with type
  // information. Bytes that are no parameter list are the library's fault:
  // the module error names the entry, and paramValues keeps what it held.
  void LoadReturnedParams(TCVNModuleEntry entry, TCVNParamValues& paramValues);
  template <typename Char>
  void CallTextFilterAs(CVNModuleHandle moduleHandle, uint32_t codePage, std::u16string_view filterType,
                        std::u16string_view textToFilter);
  template <typename Char>
  void CallWordGeneratorAs(CVNModuleHandle moduleHandle, int32_t collation, uint32_t codePage,
                           std::u16string_view text, int32_t& position, std::u16string& word,
                           bool searchWords);
  // The shared shapes of the migrator's text entries.
  void CallGetNames(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, TCVNStringsList& names);
  void CallGetTextFor(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, std::u16string_view name,
                      std::u16string& text);
  void CallGetTextForPair(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, std::u16string_view tableName,
                          std::u16string_view name, std::u16string& text);
  // Calls Call with Texts converted to the configuration's form (ANSI text in
  // CodePage); Call is generic over the form.
  template <typename Invoke>
  auto InForm(std::initializer_list<std::u16string_view> texts, uint32_t codePage, Invoke call);
  template <typename Char, typename Fn>
  std::u16string CallTextEntry(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, uint32_t codePage,
                               Fn call);

  TCVNModuleLibraryOwner& FOwner;
  TCVNLibraryHandle FHandle = nullptr;
  int32_t FInstanceCount = 0;
  bool FSetup = false;
  int32_t FResolvedCharacterSet = -1;           // the character set the text entries were resolved for
  std::unique_ptr<ECVNException> FLoadFailure;  // why the last load attempt failed
  std::array<void*, CVN_MODULE_ENTRY_COUNT> FEntries{};
  std::unique_ptr<TCVNMemoryStream> FParamsStream;
  std::u16string FText;
  std::u16string FModuleVersion;
  std::u16string FModuleDescription;
};

// How the engine answers a library's request for a text (the configuration
// or temporary folder): with Data 0, DataSize := the text's byte length in the
// character set; otherwise the text is copied to Data without a terminator,
// at most DataSize bytes (whole characters), and DataSize := the bytes copied.
void AnswerModuleTextCallback(std::u16string_view text, int32_t characterSet, uintptr_t data,
                              int32_t& dataSize);
// The null-terminated text a library passed in Data (status and log messages),
// read in the character set; empty for Data 0.
std::u16string ReadModuleCallbackText(int32_t characterSet, uintptr_t data);

}  // namespace cvn
