/*
 * Binds one external module library to the engine: loads it, resolves its exported entries into a
 * table of addresses, checks its kind and character set, and turns each call into the library's C
 * signatures. LoadModule comes first and Release ends the use; between them OpenModule gives the
 * session handle that the Call methods pass on and CloseModule ends. Texts are converted to the
 * form fixed at load time, parameter lists travel through one shared stream, and a call that
 * reports failure becomes an exception. Calls from the library come in through one static
 * function, which finds the binding in a locked set of live instances.
 */
#include "engine/catalog/modules/cvnmodulelib.h"

#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/value/cvnparam.h"

namespace cvn {

namespace {

using E = TCVNModuleEntry;

// Indexed by the numeric value of TCVNModuleEntry, so the order here must follow the enumeration
// exactly. A swapped pair would still compile, but would store one function's address in the
// other's slot and call it through the wrong signature.
constexpr std::u16string_view kEntryNames[CVN_MODULE_ENTRY_COUNT] = {
    u"ValidateCVNModule",
    u"ValidateCVNModuleCharacterSet",
    u"SetCVNModuleCallbackFunction",
    u"OpenCVNModule",
    u"GetCVNModuleErrorMsg",
    u"CloseCVNModule",
    u"CallCVNRoutine",
    u"GetCVNOutputParams",
    u"CallCVNTextFilter",
    u"GetCVNOutputText",
    u"CallCVNWordGenerator",
    u"GetCVNParams",
    u"SetCVNParams",
    u"GetCVNObjectNames",
    u"GetCVNCreateObjectStatement",
    u"GetCVNTableNames",
    u"GetCVNCreateTableStatement",
    u"GetCVNIndexNames",
    u"GetCVNCreateIndexStatement",
    u"GetCVNTriggerNames",
    u"GetCVNCreateTriggerStatement",
    u"GetCVNViewNames",
    u"GetCVNCreateViewStatement",
    u"GetCVNFunctionNames",
    u"GetCVNCreateFunctionStatement",
    u"GetCVNProcedureNames",
    u"GetCVNCreateProcedureStatement",
    u"GetCVNRowsToInsert",
    u"GetCVNInsertStatement",
    u"GetCVNInsertParameterStatement",
    u"GetCVNInsertParameters",
};

// Entries whose parameters hold text exist in one form per character set; in a
// configuration of neither set they are left unresolved.
bool TakesText(E entry) {
  // The listed entries carry only numbers, handles or raw bytes, so their signature does not
  // depend on the character set. An entry added to the enumeration counts as a text entry until it
  // is listed here.
  switch (entry) {
    case E::Validate:
    case E::ValidateCharacterSet:
    case E::SetCallbackFunction:
    case E::Open:
    case E::Close:
    case E::GetOutputParams:
    case E::GetParams:
    case E::SetParams:
      return false;
    default:
      return true;
  }
}

// The entries that a module of each kind needs beyond the common ones.
std::span<const E> EntriesOfType(int32_t typeOfModule) {
  // The arrays are static because the function returns a span, which only points at them; local
  // arrays would be gone by the time the caller loops over the result.
  static constexpr E routines[] = {E::CallRoutine, E::GetOutputParams};
  static constexpr E filters[] = {E::CallTextFilter, E::GetOutputText};
  static constexpr E generators[] = {E::CallWordGenerator};
  static constexpr E migrators[] = {
      E::GetParams,
      E::SetParams,
      E::GetObjectNames,
      E::GetCreateObjectStatement,
      E::GetTableNames,
      E::GetCreateTableStatement,
      E::GetIndexNames,
      E::GetCreateIndexStatement,
      E::GetTriggerNames,
      E::GetCreateTriggerStatement,
      E::GetViewNames,
      E::GetCreateViewStatement,
      E::GetFunctionNames,
      E::GetCreateFunctionStatement,
      E::GetProcedureNames,
      E::GetCreateProcedureStatement,
      E::GetRowsToInsert,
      E::GetInsertStatement,
      E::GetInsertParameterStatement,
      E::GetInsertParameters,
  };
  // An unknown kind, or CVN_MODULE_TYPE_NONE, gives an empty span, so a loop over it resolves
  // nothing.
  switch (typeOfModule) {
    case CVN_MODULE_TYPE_ROUTINES:
      return routines;
    case CVN_MODULE_TYPE_TEXT_FILTER:
      return filters;
    case CVN_MODULE_TYPE_WORD_GENERATOR:
      return generators;
    case CVN_MODULE_TYPE_MIGRATOR:
      return migrators;
    default:
      return {};
  }
}

// The bindings a library may call back into. A library hands back the Instance
// it was given; one that is not (or no longer) a live binding gets false.
std::mutex& CallbackLock() {
  // Created on first use, so a binding constructed during static initialization already finds a
  // working mutex. It guards each access to CallbackInstances.
  static std::mutex lock;
  return lock;
}
std::unordered_set<uintptr_t>& CallbackInstances() {
  // Holds the addresses of the live bindings as integers. The set is asked before an instance
  // value is turned back into a pointer, so a stale value is compared but not dereferenced.
  static std::unordered_set<uintptr_t> instances;
  return instances;
}

// Text in the form a library takes, and back. ANSI text crosses in CodePage.
template <typename Char>
std::basic_string<Char> ToModuleText(std::u16string_view text, uint32_t codePage) {
  // Only the ANSI form uses codePage; for UTF-16 the text is copied unchanged. The result is an
  // owning string in both cases, since a string view need not end in the null that the library
  // expects.
  if constexpr (std::is_same_v<Char, char>)
    return UnicodeToAnsi(text, codePage);
  else
    return std::u16string(text);
}
// Takes the length from the caller instead of looking for a null, so nulls inside the first length
// characters become part of the text.
template <typename Char>
std::u16string FromModuleText(const Char* text, size_t length, uint32_t codePage) {
  // The string_view wraps the bytes without copying them; the buffer has to live only until the
  // conversion returns.
  if constexpr (std::is_same_v<Char, char>)
    return AnsiToUnicode(std::string_view(text, length), codePage);
  else
    return std::u16string(text, length);
}

// The text arguments of one call, in the form the library takes.
template <typename TChar>
class TModuleArgs {
 public:
  using Char = TChar;
  // Converts all arguments up front and keeps them, so the pointers given out by operator[] stay
  // valid through both calls of a two-call entry.
  TModuleArgs(std::initializer_list<std::u16string_view> values, uint32_t codePage) {
    for (std::u16string_view value : values) FValues.push_back(ToModuleText<Char>(value, codePage));
  }
  // The index is not checked; it must be below the number of values passed to the constructor.
  const Char* operator[](size_t index) const { return FValues[index].c_str(); }

 private:
  std::vector<std::basic_string<Char>> FValues;
};

// The entry's address as the function type Sig<Char> of the arguments' form.
#define CVN_MODULE_ENTRY(args, Sig, address) \
  reinterpret_cast<typename TCVNModuleTextEntries<typename std::decay_t<decltype(args)>::Char>::Sig>(address)

// Must be given the converted text, because the contract counts characters of the library's form.
// In a multi-byte code page one UTF-16 unit can become two bytes, so the length of the original
// text would be too short.
template <typename Char>
int32_t TextLength32(const std::basic_string<Char>& text) {
  return static_cast<int32_t>(text.size());
}

// The code page of the collation's locale, in which an ANSI configuration hands
// text to filters and word generators.
uint32_t CollationCodePage(int32_t collation) { return LocaleToCodePage(ClearCollationFlags(collation)); }

}  // namespace

extern "C" {
// The callback every library gets: forwards to the binding's owner, answers
// false when the instance is unknown, DataSize is missing or the owner raises.
static bool CVNModuleCallback(uintptr_t instance, int32_t callbackID, uintptr_t data, int32_t* dataSize) {
  // The caller is foreign code behind a C interface, which an exception must not cross; whatever
  // is raised below is turned into false.
  try {
    if (dataSize == nullptr) return false;
    TCVNModuleLibrary* library = nullptr;
    {
      // The lock covers only the lookup. The mutex is not recursive, so holding it during
      // HandleCallback would deadlock as soon as the owner created or destroyed another binding,
      // or a nested callback arrived, on the same thread.
      std::lock_guard<std::mutex> guard(CallbackLock());
      if (CallbackInstances().count(instance) == 0) return false;
      // The binding stays alive while its own call into the library runs.
      library = reinterpret_cast<TCVNModuleLibrary*>(instance);
    }
    library->HandleCallback(callbackID, data, *dataSize);
    return true;
  } catch (...) {
    return false;
  }
}
}

std::u16string_view ModuleTypeName(int32_t moduleType) {
  // Kinds without a name, among them CVN_MODULE_TYPE_NONE and CVN_MODULE_TYPE_NOT_LOADED, give an
  // empty view. The names are string literals, so the view stays valid after the return.
  switch (moduleType) {
    case CVN_MODULE_TYPE_ROUTINES:
      return u"External Routines";
    case CVN_MODULE_TYPE_TEXT_FILTER:
      return u"Text Filter";
    case CVN_MODULE_TYPE_WORD_GENERATOR:
      return u"Word Generator";
    case CVN_MODULE_TYPE_MIGRATOR:
      return u"Migrator";
    default:
      return {};
  }
}

std::u16string_view ModuleCharSetName(int32_t characterSet) {
  // The -1 that ModuleCharSet returns for an undetermined set ends in the default branch and gives
  // an empty name.
  switch (characterSet) {
    case CVN_MODULE_CHARSET_ANSI:
      return u"ANSI";
    case CVN_MODULE_CHARSET_UNICODE:
      return u"Unicode";
    default:
      return {};
  }
}

std::u16string_view ModuleEntryName(TCVNModuleEntry entry) { return kEntryNames[static_cast<size_t>(entry)]; }

// ---- Life of the library ------------------------------------------------------------

TCVNModuleLibrary::TCVNModuleLibrary(TCVNModuleLibraryOwner& owner) : FOwner(owner) {
  // Registers the binding before any library is loaded, so a callback made during setup already
  // finds it. The set keeps an address, which means that the object must stay where it was
  // constructed.
  std::lock_guard<std::mutex> guard(CallbackLock());
  CallbackInstances().insert(ModuleCallbackInstance());
}

TCVNModuleLibrary::~TCVNModuleLibrary() {
  {
    // Unregistering comes before the library is freed, so code that the library runs while it
    // unloads gets false from the callback and does not reach a half-destroyed object.
    std::lock_guard<std::mutex> guard(CallbackLock());
    CallbackInstances().erase(ModuleCallbackInstance());
  }
  // Frees the library directly and not through Release, which can raise an error and would also
  // notify the owner.
  TCVNEnvironment::FreeLibrary(FHandle);
}

TCVNModuleCallbackFunction TCVNModuleLibrary::ModuleCallbackEntry() { return &CVNModuleCallback; }

void TCVNModuleLibrary::HandleCallback(int32_t callbackID, uintptr_t data, int32_t& dataSize) {
  FOwner.LibraryCallback(callbackID, data, dataSize);
}

// Adds one user and loads the library if it is not loaded yet. The user is counted even when
// loading fails, so every Acquire needs its Release; callers see the failure as a null FHandle,
// with the reason in FLoadFailure.
void TCVNModuleLibrary::Acquire() {
  if (FHandle == nullptr) {
    // Announced only for the first user. If an earlier load failed and its user is still counted,
    // a further attempt tells the owner nothing.
    if (FInstanceCount == 0) FOwner.LibraryLoading();
    // Every new attempt starts without the old reason, so a load that succeeds later does not
    // leave an outdated failure behind.
    FLoadFailure.reset();
    // An engine error raised while the file name is determined is kept in the same way as a failed
    // load. This lets ModuleType report the library as not loaded, while LoadModule raises the
    // reason.
    try {
      const std::u16string fileName = FOwner.LibraryFileName();
      FHandle = TCVNEnvironment::LoadLibrary(fileName);
      if (FHandle == nullptr)
        FLoadFailure = std::make_unique<ECVNException>(
            TCVNErrorTemplate::ObjectError,
            std::initializer_list<std::u16string_view>{
                u"module", FOwner.LibraryModuleName(),
                FormatError(TCVNErrorTemplate::ReasonModuleNotLoaded,
                            {TCVNEnvironment::ErrorMessage(TCVNEnvironment::LastError())})});
    } catch (const ECVNException& error) {
      FLoadFailure = std::make_unique<ECVNException>(error);
    }
    if (FHandle != nullptr) {
      ClearEntries();
      // The form is fixed here for as long as the library stays loaded, because the addresses
      // resolved below are called with signatures of that form. A later change of the
      // configuration's set does not change how texts are passed.
      FResolvedCharacterSet = FOwner.LibraryCharacterSet();
      // These are the entries needed whatever the kind. Those of a particular kind wait until
      // LoadModule has had the kind validated.
      for (E entry :
           {E::Validate, E::ValidateCharacterSet, E::SetCallbackFunction, E::Open, E::GetErrorMsg, E::Close})
        ResolveEntry(entry);
    }
  }
  ++FInstanceCount;
}

// Gives back one use. With two users of an uncached library, the first Release lowers the count to
// 1 and does nothing more; the second lowers it to 0, frees the library and tells the owner. A
// cached library stays loaded at 0. With force it is freed whatever the count.
void TCVNModuleLibrary::Release(bool force) {
  // Only the release of the last user is announced, so that every announced
  // load is matched once; freeing an idle library tells nobody.
  const bool lastUser = FInstanceCount == 1;
  // Remembered before the count drops, because the owner is told about a real user leaving but not
  // about the freeing of an idle library, where the count was already 0.
  const bool hadUsers = FInstanceCount > 0;
  if (FInstanceCount > 0) --FInstanceCount;
  if (!force && (FInstanceCount > 0 || FOwner.LibraryCached())) {
    if (lastUser) FOwner.LibraryReleased();
    return;
  }
  // The next load may bring in a different image, so it has to be validated, given the callback
  // and resolved again.
  FSetup = false;
  // The addresses point into the library's code and would dangle once it is unloaded.
  ClearEntries();
  // The result is kept and the error raised last, so the owner hears of the release even when
  // unloading fails.
  const bool freed = TCVNEnvironment::FreeLibrary(FHandle);
  if (hadUsers) FOwner.LibraryReleased();
  if (!freed) ModuleUnloadError(TCVNEnvironment::ErrorMessage(TCVNEnvironment::LastError()));
}

void TCVNModuleLibrary::ResolveEntry(TCVNModuleEntry entry) {
  void*& slot = FEntries[static_cast<size_t>(entry)];
  // Cleared first, so that the early return below leaves a null slot, which Entry reports as an
  // error, and not an address from before.
  slot = nullptr;
  if (TakesText(entry) && FResolvedCharacterSet != csAnsi && FResolvedCharacterSet != csUnicode) return;
  slot = TCVNEnvironment::GetFunctionPtr(FHandle, std::u16string(ModuleEntryName(entry)));
}

void TCVNModuleLibrary::ClearEntries() noexcept { FEntries.fill(nullptr); }

// Acquires the library and prepares it for one kind of module. On success the caller holds a use
// and must call Release; on failure the use is given back here before the error passes on.
// CVN_MODULE_TYPE_NONE only loads the library and leaves the setup to the first call with a real
// kind.
void TCVNModuleLibrary::LoadModule(int32_t typeOfModule) {
  Acquire();
  try {
    if (!FSetup) {
      if (FHandle == nullptr) {
        // Throws a copy, so the stored failure keeps its content.
        if (FLoadFailure) throw ECVNException(*FLoadFailure);
        ModuleLoadError(TCVNEnvironment::LastError());
      }
      if (typeOfModule != CVN_MODULE_TYPE_NONE) {
        // The order matters: a library that rejects the kind or the character set is not given the
        // callback, and FSetup becomes true only after every step has passed, so a failed setup is
        // repeated from the start next time.
        ValidateModule(typeOfModule);
        SetModuleCallbackFunction();
        for (E entry : EntriesOfType(typeOfModule)) ResolveEntry(entry);
        FSetup = true;
      }
    } else if (typeOfModule != CVN_MODULE_TYPE_NONE) {
      // Having been set up for one kind says nothing about another, so the library is asked again
      // for the kind wanted now.
      ValidateModule(typeOfModule);
      // A library serving several kinds gets the entries of each kind it is
      // first used for, not only those of the kind that set it up.
      for (E entry : EntriesOfType(typeOfModule))
        if (!HasEntry(entry)) ResolveEntry(entry);
    }
  } catch (...) {
    Release(false);
    throw;
  }
}

void TCVNModuleLibrary::ValidateModule(int32_t typeOfModule) {
  auto validate = reinterpret_cast<TValidateCVNModule>(FEntries[static_cast<size_t>(E::Validate)]);
  // The validation entry is mandatory: a library that does not export it is rejected just like one
  // that answers false.
  if (validate == nullptr || !validate(typeOfModule))
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleType, {ModuleTypeName(typeOfModule)}));
  auto validateCharSet = reinterpret_cast<TValidateCVNModuleCharacterSet>(
      FEntries[static_cast<size_t>(E::ValidateCharacterSet)]);
  // Asks the owner for the current set, not the one stored at load, so a configuration changed
  // since then is checked again on every LoadModule with a real kind.
  const int32_t characterSet = FOwner.LibraryCharacterSet();
  // This entry is optional; a library without it is accepted for the configured set.
  if (validateCharSet != nullptr && !validateCharSet(characterSet))
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCharSet, {ModuleCharSetName(characterSet)}));
}

// Finds the kind by asking the library about each one in turn and taking the first it accepts.
// CVN_MODULE_TYPE_NOT_LOADED means that loading failed; CVN_MODULE_TYPE_NONE means that it loaded
// but accepted no kind or has no validation entry. Loading errors held in FLoadFailure are not
// raised here.
int32_t TCVNModuleLibrary::ModuleType() {
  Acquire();
  int32_t result = CVN_MODULE_TYPE_NOT_LOADED;
  if (FHandle != nullptr) {
    result = CVN_MODULE_TYPE_NONE;
    auto validate = reinterpret_cast<TValidateCVNModule>(FEntries[static_cast<size_t>(E::Validate)]);
    if (validate != nullptr) {
      for (int32_t type : {CVN_MODULE_TYPE_ROUTINES, CVN_MODULE_TYPE_TEXT_FILTER,
                           CVN_MODULE_TYPE_WORD_GENERATOR, CVN_MODULE_TYPE_MIGRATOR}) {
        if (validate(type)) {
          result = type;
          break;
        }
      }
    }
  }
  Release(false);
  return result;
}

// Returns -1 when the library is not loaded, has no character set entry or accepts neither set. A
// library that accepts both is reported as ANSI, because that is asked first.
int32_t TCVNModuleLibrary::ModuleCharSet() {
  Acquire();
  int32_t result = -1;
  auto validateCharSet = reinterpret_cast<TValidateCVNModuleCharacterSet>(
      FEntries[static_cast<size_t>(E::ValidateCharacterSet)]);
  if (FHandle != nullptr && validateCharSet != nullptr) {
    if (validateCharSet(CVN_MODULE_CHARSET_ANSI))
      result = CVN_MODULE_CHARSET_ANSI;
    else if (validateCharSet(CVN_MODULE_CHARSET_UNICODE))
      result = CVN_MODULE_CHARSET_UNICODE;
  }
  Release(false);
  return result;
}

void TCVNModuleLibrary::CheckModuleType(int32_t typeOfModule) {
  if (ModuleType() != typeOfModule)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleType, {ModuleTypeName(typeOfModule)}));
}

void TCVNModuleLibrary::CheckModuleCharSet(int32_t charSetOfModule) {
  const int32_t actual = ModuleCharSet();
  if (actual != charSetOfModule)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCharSet, {ModuleCharSetName(actual)}));
}

// Migrator entries are resolved only by LoadModule, so this is true only while a library set up
// that way is still loaded. If Acquire has to load it anew, FSetup is still false and the answer
// is false.
bool TCVNModuleLibrary::ObjectMigratorModule() {
  Acquire();
  const bool result = FHandle != nullptr && FSetup && HasEntry(E::GetObjectNames);
  Release(false);
  return result;
}

bool TCVNModuleLibrary::InsertParamsMigratorModule() {
  Acquire();
  // Both entries are required: one supplies the statement and the other the values of its
  // parameters.
  const bool result = FHandle != nullptr && FSetup && HasEntry(E::GetInsertParameterStatement) &&
                      HasEntry(E::GetInsertParameters);
  Release(false);
  return result;
}

void TCVNModuleLibrary::SetModuleCallbackFunction() {
  auto set =
      reinterpret_cast<TSetCVNModuleCallbackFunction>(FEntries[static_cast<size_t>(E::SetCallbackFunction)]);
  // A library that needs no callback may leave the entry out; only an entry that exists and
  // returns false is an error.
  if (set != nullptr && !set(ModuleCallbackInstance(), ModuleCallbackEntry()))
    ModuleCallError(E::SetCallbackFunction, TCVNEnvironment::LastError());
}

CVNModuleHandle TCVNModuleLibrary::OpenModule() {
  // Opens a session and returns its handle. A missing entry and a refused call raise the same
  // error; there is no session yet from which GetCVNModuleErrorMsg could give a reason, so the
  // system's last error is reported.
  auto open = reinterpret_cast<TOpenCVNModule>(FEntries[static_cast<size_t>(E::Open)]);
  CVNModuleHandle handle = 0;
  if (open == nullptr || !open(&handle)) ModuleCallError(E::Open, TCVNEnvironment::LastError());
  return handle;
}

void TCVNModuleLibrary::CloseModule(CVNModuleHandle& moduleHandle) {
  // Zero stands for no session, so closing twice or closing a session that was not opened does
  // nothing.
  if (moduleHandle == 0) return;
  const CVNModuleHandle handle = moduleHandle;
  // Cleared before the call, so the caller's handle is zero even when closing raises, and the same
  // session is not closed a second time.
  moduleHandle = 0;
  auto close = reinterpret_cast<TCloseCVNModule>(FEntries[static_cast<size_t>(E::Close)]);
  if (close == nullptr || !close(handle)) ModuleCallError(E::Close, TCVNEnvironment::LastError());
}

// ---- Errors -------------------------------------------------------------------------

void TCVNModuleLibrary::ModuleError(std::u16string_view message) const {
  // The other error methods end here, so each message names the module. It does not return, and
  // callers rely on that by continuing without a check of their own.
  throw ECVNException(TCVNErrorTemplate::ObjectError, {u"module", FOwner.LibraryModuleName(), message});
}

void TCVNModuleLibrary::ModuleLoadError(int32_t osErrorCode) const {
  ModuleError(
      FormatError(TCVNErrorTemplate::ReasonModuleNotLoaded, {TCVNEnvironment::ErrorMessage(osErrorCode)}));
}

// For an entry that is missing or fails outside the normal error path; the text comes from the
// operating system. ModuleExecutionError, in contrast, carries the library's own message.
void TCVNModuleLibrary::ModuleCallError(TCVNModuleEntry entry, int32_t osErrorCode) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCall,
                          {ModuleEntryName(entry), TCVNEnvironment::ErrorMessage(osErrorCode)}));
}

void TCVNModuleLibrary::ModuleExecutionError(std::u16string_view message) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleExecution, {message}));
}

void TCVNModuleLibrary::ModuleUnloadError(std::u16string_view message) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleUnload, {message}));
}

void* TCVNModuleLibrary::Entry(TCVNModuleEntry entry) const {
  // Checks the address before use, so a Call method made without the matching LoadModule raises an
  // error naming the entry and does not jump to a null address.
  void* address = FEntries[static_cast<size_t>(entry)];
  if (address == nullptr) ModuleCallError(entry, TCVNEnvironment::LastError());
  return address;
}

// Fetches the library's message in the two-call form. Failures here raise ModuleCallError and not
// RaiseCallFailure, which would call this method again and recurse for as long as the library kept
// failing.
template <typename Char>
std::u16string TCVNModuleLibrary::ReadErrorMsg(CVNModuleHandle moduleHandle) {
  auto getMsg = reinterpret_cast<typename TCVNModuleTextEntries<Char>::GetErrorMsg>(
      FEntries[static_cast<size_t>(E::GetErrorMsg)]);
  if (getMsg == nullptr) ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  int32_t length = 0;
  if (!getMsg(moduleHandle, nullptr, &length)) ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  if (length < 0) length = 0;
  // One character more than asked for, all zero, so the library has room for its terminating null
  // and a length of 0 still gives a valid buffer.
  std::vector<Char> buffer(static_cast<size_t>(length) + 1, Char{});
  int32_t secondLength = length;
  if (!getMsg(moduleHandle, buffer.data(), &secondLength))
    ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  return FromModuleText<Char>(buffer.data(), static_cast<size_t>(length), 0);
}

void TCVNModuleLibrary::RaiseCallFailure(CVNModuleHandle moduleHandle, TCVNModuleEntry entry) {
  // Without a session the library has nowhere to keep its message; the call
  // still failed and must not pass for a success.
  if (moduleHandle == 0)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCallFailed, {ModuleEntryName(entry)}));
  const std::u16string message = FResolvedCharacterSet == csAnsi ? ReadErrorMsg<char>(moduleHandle)
                                                                 : ReadErrorMsg<char16_t>(moduleHandle);
  // Like ModuleError above, this throws, so RaiseCallFailure does not return and code after a
  // failed call may assume success.
  ModuleExecutionError(message);
}

// ---- Calls --------------------------------------------------------------------------

TCVNMemoryStream& TCVNModuleLibrary::ParamsStream() {
  // Parameter lists travel in the configuration's character set, which may be
  // set after the module was made.
  const int32_t characterSet = FOwner.LibraryCharacterSet();
  // The same stream is reused between calls and replaced only when the set has changed. Replacing
  // it destroys the old one, so a reference must not be kept across a change of the character set.
  if (!FParamsStream || FParamsStream->CharacterSet() != characterSet)
    FParamsStream = std::make_unique<TCVNMemoryStream>(characterSet);
  return *FParamsStream;
}

// Fetches parameter data in the two-call form into the shared stream and leaves the position at
// its start, ready to load. False means that the library has no data; the second call is then
// skipped and the caller decides what an empty answer means.
template <typename Fn>
bool TCVNModuleLibrary::ReadParamData(CVNModuleHandle moduleHandle, TCVNModuleEntry entry, Fn call) {
  int32_t size = 0;
  if (!call(nullptr, &size)) RaiseCallFailure(moduleHandle, entry);
  if (size <= 0) return false;
  TCVNMemoryStream& params = ParamsStream();
  // Emptied before it grows to the new size, which drops whatever the previous call left in the
  // shared stream.
  params.SetSize(0);
  params.SetSize(size);
  int32_t secondSize = size;
  if (!call(params.Memory(), &secondSize)) RaiseCallFailure(moduleHandle, entry);
  // Loading reads from the current position, so it has to go back to the first byte.
  params.SetPosition(0);
  return true;
}

// Converts the texts to the library's form and calls the generic lambda with them; the argument's
// type tells the lambda which form it is in. Both branches must yield the same type, because the
// return type is deduced from them. The converted texts live until the lambda returns, so it must
// not keep their pointers.
template <typename Invoke>
auto TCVNModuleLibrary::InForm(std::initializer_list<std::u16string_view> texts, uint32_t codePage,
                               Invoke call) {
  if (FResolvedCharacterSet == csAnsi) return call(TModuleArgs<char>(texts, codePage));
  return call(TModuleArgs<char16_t>(texts, codePage));
}

// Runs one text entry in the two-call form. If the library asks for 5 characters, the buffer gets
// 6, the second call is told 5, and 5 characters are converted back.
template <typename Char, typename Fn>
std::u16string TCVNModuleLibrary::CallTextEntry(CVNModuleHandle moduleHandle, TCVNModuleEntry entry,
                                                uint32_t codePage, Fn call) {
  int32_t length = 0;
  // The cast gives the null pointer the buffer's type, which a generic callable could not deduce
  // from a bare nullptr.
  if (!call(static_cast<Char*>(nullptr), &length)) RaiseCallFailure(moduleHandle, entry);
  if (length < 0) length = 0;
  // Exactly the needed characters and a terminating null; the whole buffer is
  // the answer, whatever length the second call reports.
  std::vector<Char> buffer(static_cast<size_t>(length) + 1, Char{});
  int32_t secondLength = length;
  if (!call(buffer.data(), &secondLength)) RaiseCallFailure(moduleHandle, entry);
  return FromModuleText<Char>(buffer.data(), static_cast<size_t>(length), codePage);
}

void TCVNModuleLibrary::CallRoutine(CVNModuleHandle moduleHandle, std::u16string_view routineName,
                                    TCVNParamValues& paramValues) {
  // Looked up before the parameters are written, so a missing entry raises before any work is
  // done.
  void* call = Entry(E::CallRoutine);
  TCVNMemoryStream& params = ParamsStream();
  params.SetSize(0);
  paramValues.Save(params);
  // An empty stream is passed as a null pointer with size 0.
  const void* data = params.Size() > 0 ? params.Memory() : nullptr;
  const auto size = static_cast<int32_t>(params.Size());
  const bool ok = InForm({routineName}, 0, [&](const auto& args) {
    return CVN_MODULE_ENTRY(args, CallRoutine, call)(moduleHandle, args[0], data, size);
  });
  // Checked before the output is requested: after a failed call the session holds an error message
  // and no output values.
  if (!ok) RaiseCallFailure(moduleHandle, E::CallRoutine);
  auto output = reinterpret_cast<TGetCVNOutputParams>(Entry(E::GetOutputParams));
  // The output is read into the same stream that held the input, so the input bytes are gone from
  // here on. When the routine returns no data, paramValues stays as the caller passed it.
  if (ReadParamData(moduleHandle, E::GetOutputParams, [&](void* buffer, int32_t* bufferSize) {
        return output(moduleHandle, buffer, bufferSize);
      }))
    paramValues.LoadOutputParams(params);
  // Empties the shared stream so that the values of this call do not stay in it.
  params.SetSize(0);
}

// The filter works in two steps: one entry takes the text and a second returns the result, which
// the library keeps in the session in between. Both must therefore get the same handle.
template <typename Char>
void TCVNModuleLibrary::CallTextFilterAs(CVNModuleHandle moduleHandle, uint32_t codePage,
                                         std::u16string_view filterType, std::u16string_view textToFilter) {
  auto filter =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::CallTextFilter>(Entry(E::CallTextFilter));
  // The type name is converted with code page 0, as other names are, while the text uses the code
  // page of its collation.
  const std::basic_string<Char> type = ToModuleText<Char>(filterType, 0);
  const std::basic_string<Char> text = ToModuleText<Char>(textToFilter, codePage);
  if (!filter(moduleHandle, type.c_str(), text.c_str(), TextLength32(text)))
    RaiseCallFailure(moduleHandle, E::CallTextFilter);
  auto output =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::GetOutputText>(Entry(E::GetOutputText));
  // The result is stored in FText and replaced by the next filter call. If the library fails, the
  // exception leaves before the assignment and FText keeps its former content.
  FText = CallTextEntry<Char>(moduleHandle, E::GetOutputText, codePage, [&](Char* buffer, int32_t* length) {
    return output(moduleHandle, buffer, length);
  });
}

void TCVNModuleLibrary::CallTextFilter(CVNModuleHandle moduleHandle, int32_t collation,
                                       std::u16string_view filterType, std::u16string_view textToFilter) {
  // The collation matters only for ANSI, where it selects the code page for both directions; the
  // Unicode form passes 0, which the conversion ignores.
  if (FResolvedCharacterSet == csAnsi)
    CallTextFilterAs<char>(moduleHandle, CollationCodePage(collation), filterType, textToFilter);
  else
    CallTextFilterAs<char16_t>(moduleHandle, 0, filterType, textToFilter);
}

// Unlike the other text entries this takes a single call with a buffer of fixed size, so a word is
// limited to CVN_MODULE_WORD_BUFFER characters. The library reads and updates position directly
// through the pointer.
template <typename Char>
void TCVNModuleLibrary::CallWordGeneratorAs(CVNModuleHandle moduleHandle, int32_t collation,
                                            uint32_t codePage, std::u16string_view text, int32_t& position,
                                            std::u16string& word, bool searchWords) {
  auto generate =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::CallWordGenerator>(Entry(E::CallWordGenerator));
  const std::basic_string<Char> moduleText = ToModuleText<Char>(text, codePage);
  // The library is told a size one below the real one, which leaves the last character as a null
  // in any case.
  std::vector<Char> buffer(CVN_MODULE_WORD_BUFFER + 1, Char{});
  int32_t resultLength = 0;
  if (!generate(moduleHandle, collation, moduleText.c_str(), TextLength32(moduleText), buffer.data(),
                CVN_MODULE_WORD_BUFFER, &resultLength, &position, searchWords))
    RaiseCallFailure(moduleHandle, E::CallWordGenerator);
  // A library's length never reaches past the buffer it was given.
  if (resultLength < 0) resultLength = 0;
  // The reported length decides how much is read back, so a value above the limit would read past
  // the end of the buffer; a negative one was set to 0 just before.
  if (resultLength > CVN_MODULE_WORD_BUFFER) resultLength = CVN_MODULE_WORD_BUFFER;
  word = FromModuleText<Char>(buffer.data(), static_cast<size_t>(resultLength), codePage);
}

void TCVNModuleLibrary::CallWordGenerator(CVNModuleHandle moduleHandle, int32_t collation,
                                          std::u16string_view text, int32_t& position, std::u16string& word,
                                          bool searchWords) {
  if (FResolvedCharacterSet == csAnsi)
    CallWordGeneratorAs<char>(moduleHandle, collation, CollationCodePage(collation), text, position, word,
                              searchWords);
  else
    CallWordGeneratorAs<char16_t>(moduleHandle, collation, 0, text, position, word, searchWords);
}

// Replaces the whole list with what the library returns; an answer without data empties it, so no
// old parameters remain.
void TCVNModuleLibrary::CallGetParams(CVNModuleHandle moduleHandle, TCVNParamValues& paramValues) {
  auto get = reinterpret_cast<TGetCVNParams>(Entry(E::GetParams));
  if (ReadParamData(moduleHandle, E::GetParams,
                    [&](void* buffer, int32_t* size) { return get(moduleHandle, buffer, size); }))
    paramValues.Load(ParamsStream());
  else
    paramValues.RemoveAll();
  ParamsStream().SetSize(0);
}

void TCVNModuleLibrary::CallSetParams(CVNModuleHandle moduleHandle, const TCVNParamValues& paramValues) {
  auto set = reinterpret_cast<TSetCVNParams>(Entry(E::SetParams));
  TCVNMemoryStream& params = ParamsStream();
  params.SetSize(0);
  paramValues.Save(params);
  const void* data = params.Size() > 0 ? params.Memory() : nullptr;
  const bool ok = set(moduleHandle, data, static_cast<int32_t>(params.Size()));
  // The stream is emptied before the result is looked at, so it is also empty when the call failed
  // and an exception leaves the method.
  params.SetSize(0);
  if (!ok) RaiseCallFailure(moduleHandle, E::SetParams);
}

// Shared by the entries that list names without an argument. The answer is one comma text, which
// SetCommaText splits into the list.
void TCVNModuleLibrary::CallGetNames(CVNModuleHandle moduleHandle, TCVNModuleEntry entryId,
                                     TCVNStringsList& names) {
  void* call = Entry(entryId);
  // No texts are passed, so args is empty and must not be indexed; it serves only to carry the
  // character form into the lambda.
  names.SetCommaText(InForm({}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(moduleHandle, entryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetNames, call)(moduleHandle, buffer, length);
    });
  }));
}

// Shared by the entries that take one name and return one text. The entry passed in must have the
// GetTextFor signature, because the address is cast to it without a check. The text is assigned
// only after both calls succeeded.
void TCVNModuleLibrary::CallGetTextFor(CVNModuleHandle moduleHandle, TCVNModuleEntry entryId,
                                       std::u16string_view name, std::u16string& text) {
  void* call = Entry(entryId);
  text = InForm({name}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(moduleHandle, entryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetTextFor, call)(moduleHandle, args[0], buffer, length);
    });
  });
}

// As CallGetTextFor, for entries that identify the object by table and name. The table comes first
// in both the arguments and the signature; swapping them would compile, since both are text.
void TCVNModuleLibrary::CallGetTextForPair(CVNModuleHandle moduleHandle, TCVNModuleEntry entryId,
                                           std::u16string_view tableName, std::u16string_view name,
                                           std::u16string& text) {
  void* call = Entry(entryId);
  text = InForm({tableName, name}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(moduleHandle, entryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetTextForPair, call)(moduleHandle, args[0], args[1], buffer, length);
    });
  });
}

void TCVNModuleLibrary::CallGetObjectNames(CVNModuleHandle moduleHandle, TCVNStringsList& objectNames) {
  CallGetNames(moduleHandle, E::GetObjectNames, objectNames);
}

void TCVNModuleLibrary::CallGetCreateObjectStatement(CVNModuleHandle moduleHandle,
                                                     std::u16string_view objectName,
                                                     std::u16string_view objectType, bool postCreate,
                                                     std::u16string& createObjectStatement) {
  void* call = Entry(E::GetCreateObjectStatement);
  createObjectStatement = InForm({objectName, objectType}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(moduleHandle, E::GetCreateObjectStatement, 0,
                               [&](Char* buffer, int32_t* length) {
                                 // The lambda runs twice, once for the length and once for the
                                 // text, so postCreate and both names are the same in the two
                                 // calls and the length fits the text.
                                 return CVN_MODULE_ENTRY(args, GetCreateObjectStatement, call)(
                                     moduleHandle, args[0], args[1], postCreate, buffer, length);
                               });
  });
}

void TCVNModuleLibrary::CallGetTableNames(CVNModuleHandle moduleHandle, TCVNStringsList& tableNames) {
  CallGetNames(moduleHandle, E::GetTableNames, tableNames);
}

void TCVNModuleLibrary::CallGetCreateTableStatement(CVNModuleHandle moduleHandle,
                                                    std::u16string_view tableName,
                                                    std::u16string& createTableStatement) {
  CallGetTextFor(moduleHandle, E::GetCreateTableStatement, tableName, createTableStatement);
}

void TCVNModuleLibrary::CallGetIndexNames(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                          TCVNStringsList& indexNames) {
  std::u16string text;
  // A table's index names come from an entry of the one-text form, so the comma text is fetched as
  // a plain string first and split afterwards.
  CallGetTextFor(moduleHandle, E::GetIndexNames, tableName, text);
  indexNames.SetCommaText(text);
}

void TCVNModuleLibrary::CallGetCreateIndexStatement(CVNModuleHandle moduleHandle,
                                                    std::u16string_view tableName,
                                                    std::u16string_view indexName,
                                                    std::u16string& createIndexStatement) {
  CallGetTextForPair(moduleHandle, E::GetCreateIndexStatement, tableName, indexName, createIndexStatement);
}

void TCVNModuleLibrary::CallGetTriggerNames(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                            TCVNStringsList& triggerNames) {
  std::u16string text;
  // Same path as for index names: one comma text for the table, split into the list.
  CallGetTextFor(moduleHandle, E::GetTriggerNames, tableName, text);
  triggerNames.SetCommaText(text);
}

void TCVNModuleLibrary::CallGetCreateTriggerStatement(CVNModuleHandle moduleHandle,
                                                      std::u16string_view tableName,
                                                      std::u16string_view triggerName,
                                                      std::u16string& createTriggerStatement) {
  CallGetTextForPair(moduleHandle, E::GetCreateTriggerStatement, tableName, triggerName,
                     createTriggerStatement);
}

void TCVNModuleLibrary::CallGetViewNames(CVNModuleHandle moduleHandle, TCVNStringsList& viewNames) {
  CallGetNames(moduleHandle, E::GetViewNames, viewNames);
}

void TCVNModuleLibrary::CallGetCreateViewStatement(CVNModuleHandle moduleHandle, std::u16string_view viewName,
                                                   std::u16string& createViewStatement) {
  CallGetTextFor(moduleHandle, E::GetCreateViewStatement, viewName, createViewStatement);
}

void TCVNModuleLibrary::CallGetFunctionNames(CVNModuleHandle moduleHandle, TCVNStringsList& functionNames) {
  CallGetNames(moduleHandle, E::GetFunctionNames, functionNames);
}

void TCVNModuleLibrary::CallGetCreateFunctionStatement(CVNModuleHandle moduleHandle,
                                                       std::u16string_view functionName,
                                                       std::u16string& createFunctionStatement) {
  CallGetTextFor(moduleHandle, E::GetCreateFunctionStatement, functionName, createFunctionStatement);
}

void TCVNModuleLibrary::CallGetProcedureNames(CVNModuleHandle moduleHandle, TCVNStringsList& procedureNames) {
  CallGetNames(moduleHandle, E::GetProcedureNames, procedureNames);
}

void TCVNModuleLibrary::CallGetCreateProcedureStatement(CVNModuleHandle moduleHandle,
                                                        std::u16string_view procedureName,
                                                        std::u16string& createProcedureStatement) {
  CallGetTextFor(moduleHandle, E::GetCreateProcedureStatement, procedureName, createProcedureStatement);
}

void TCVNModuleLibrary::CallGetRowsToInsert(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                            int32_t& rowsToInsert) {
  void* call = Entry(E::GetRowsToInsert);
  if (!InForm({tableName}, 0, [&](const auto& args) {
        // The answer is a number, so one call is enough, and the library writes it straight into
        // the caller's variable.
        return CVN_MODULE_ENTRY(args, GetRowsToInsert, call)(moduleHandle, args[0], &rowsToInsert);
      }))
    RaiseCallFailure(moduleHandle, E::GetRowsToInsert);
}

void TCVNModuleLibrary::CallGetInsertStatement(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                               std::u16string& insertStatement) {
  CallGetTextFor(moduleHandle, E::GetInsertStatement, tableName, insertStatement);
}

void TCVNModuleLibrary::CallGetInsertParamStatement(CVNModuleHandle moduleHandle,
                                                    std::u16string_view tableName,
                                                    std::u16string& insertStatement) {
  CallGetTextFor(moduleHandle, E::GetInsertParameterStatement, tableName, insertStatement);
}

void TCVNModuleLibrary::CallGetInsertParams(CVNModuleHandle moduleHandle, std::u16string_view tableName,
                                            TCVNParamValues& insertParamValues) {
  void* call = Entry(E::GetInsertParameters);
  // The table name has to be valid for the size call and the data call, so the whole two-call read
  // happens inside InForm, while the converted name exists.
  const bool loaded = InForm({tableName}, 0, [&](const auto& args) {
    return ReadParamData(moduleHandle, E::GetInsertParameters, [&](void* buffer, int32_t* size) {
      return CVN_MODULE_ENTRY(args, GetInsertParameters, call)(moduleHandle, args[0], buffer, size);
    });
  });
  if (loaded)
    insertParamValues.Load(ParamsStream());
  else
    insertParamValues.RemoveAll();
  // The loaded values are in insertParamValues by now, so the shared stream is emptied for the
  // next call.
  ParamsStream().SetSize(0);
}

#undef CVN_MODULE_ENTRY

// ---- Answers to callbacks -----------------------------------------------------------

void AnswerModuleTextCallback(std::u16string_view text, int32_t characterSet, uintptr_t data,
                              int32_t& dataSize) {
  // Declared outside the branch because bytes points into it until the copy at the end.
  std::string ansi;
  const void* bytes = text.data();
  // Sizes are in bytes here, unlike the entries, which count characters: three UTF-16 units give
  // 6.
  int32_t byteLength = static_cast<int32_t>(text.size() * 2);
  int32_t unit = 2;
  if (characterSet == csAnsi) {
    ansi = UnicodeToAnsi(text, 0);
    bytes = ansi.data();
    byteLength = static_cast<int32_t>(ansi.size());
    unit = 1;
  }
  // First call of the two-call form: the library passes no buffer and learns the size it needs.
  // The size does not include a terminating null, and none is written later either.
  if (data == 0) {
    dataSize = byteLength;
    return;
  }
  // Copies no more than the library's buffer holds; a negative size counts as 0.
  int32_t copied = dataSize < 0 ? 0 : std::min(dataSize, byteLength);
  // Keeps whole characters only. With 6 bytes of UTF-16 text and room for 5, copied becomes 5 and
  // then 4, which is two complete units; for ANSI the unit is 1 and nothing is cut.
  copied -= copied % unit;
  if (copied > 0) std::memcpy(reinterpret_cast<void*>(data), bytes, static_cast<size_t>(copied));
  // Reports the bytes actually written, so the library can see when the text was cut.
  dataSize = copied;
}

std::u16string ReadModuleCallbackText(int32_t characterSet, uintptr_t data) {
  // A null pointer counts as an empty message. Otherwise the text is read up to its terminating
  // null, since the callback passes no length for it; characterSet must match the form the library
  // wrote.
  if (data == 0) return {};
  if (characterSet == csAnsi) return AnsiToUnicode(reinterpret_cast<const char*>(data), 0);
  return std::u16string(reinterpret_cast<const char16_t*>(data));
}

}  // namespace cvn
