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
  static std::mutex lock;
  return lock;
}
std::unordered_set<uintptr_t>& CallbackInstances() {
  static std::unordered_set<uintptr_t> instances;
  return instances;
}

// Text in the form a library takes, and back. ANSI text crosses in CodePage.
template <typename Char>
std::basic_string<Char> ToModuleText(std::u16string_view text, uint32_t codePage) {
  if constexpr (std::is_same_v<Char, char>)
    return UnicodeToAnsi(text, codePage);
  else
    return std::u16string(text);
}
template <typename Char>
std::u16string FromModuleText(const Char* text, size_t length, uint32_t codePage) {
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
  TModuleArgs(std::initializer_list<std::u16string_view> values, uint32_t codePage) {
    for (std::u16string_view value : values) FValues.push_back(ToModuleText<Char>(value, codePage));
  }
  const Char* operator[](size_t index) const { return FValues[index].c_str(); }

 private:
  std::vector<std::basic_string<Char>> FValues;
};

// The entry's address as the function type Sig<Char> of the arguments' form.
#define CVN_MODULE_ENTRY(args, Sig, address) \
  reinterpret_cast<typename TCVNModuleTextEntries<typename std::decay_t<decltype(args)>::Char>::Sig>(address)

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
static bool CVNModuleCallback(uintptr_t Instance, int32_t CallbackID, uintptr_t Data, int32_t* DataSize) {
  try {
    if (DataSize == nullptr) return false;
    TCVNModuleLibrary* library = nullptr;
    {
      std::lock_guard<std::mutex> guard(CallbackLock());
      if (CallbackInstances().count(Instance) == 0) return false;
      // The binding stays alive while its own call into the library runs.
      library = reinterpret_cast<TCVNModuleLibrary*>(Instance);
    }
    library->HandleCallback(CallbackID, Data, *DataSize);
    return true;
  } catch (...) {
    return false;
  }
}
}

std::u16string_view ModuleTypeName(int32_t ModuleType) {
  switch (ModuleType) {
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

std::u16string_view ModuleCharSetName(int32_t CharacterSet) {
  switch (CharacterSet) {
    case CVN_MODULE_CHARSET_ANSI:
      return u"ANSI";
    case CVN_MODULE_CHARSET_UNICODE:
      return u"Unicode";
    default:
      return {};
  }
}

std::u16string_view ModuleEntryName(TCVNModuleEntry Entry) { return kEntryNames[static_cast<size_t>(Entry)]; }

// ---- Life of the library ------------------------------------------------------------

TCVNModuleLibrary::TCVNModuleLibrary(TCVNModuleLibraryOwner& Owner) : FOwner(Owner) {
  std::lock_guard<std::mutex> guard(CallbackLock());
  CallbackInstances().insert(ModuleCallbackInstance());
}

TCVNModuleLibrary::~TCVNModuleLibrary() {
  {
    std::lock_guard<std::mutex> guard(CallbackLock());
    CallbackInstances().erase(ModuleCallbackInstance());
  }
  TCVNEnvironment::FreeLibrary(FHandle);
}

TCVNModuleCallbackFunction TCVNModuleLibrary::ModuleCallbackEntry() { return &CVNModuleCallback; }

void TCVNModuleLibrary::HandleCallback(int32_t CallbackID, uintptr_t Data, int32_t& DataSize) {
  FOwner.LibraryCallback(CallbackID, Data, DataSize);
}

void TCVNModuleLibrary::Acquire() {
  if (FHandle == nullptr) {
    if (FInstanceCount == 0) FOwner.LibraryLoading();
    FLoadFailure.reset();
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
      FResolvedCharacterSet = FOwner.LibraryCharacterSet();
      for (E entry :
           {E::Validate, E::ValidateCharacterSet, E::SetCallbackFunction, E::Open, E::GetErrorMsg, E::Close})
        ResolveEntry(entry);
    }
  }
  ++FInstanceCount;
}

void TCVNModuleLibrary::Release(bool Force) {
  // Only the release of the last user is announced, so that every announced
  // load is matched once; freeing an idle library tells nobody.
  const bool lastUser = FInstanceCount == 1;
  const bool hadUsers = FInstanceCount > 0;
  if (FInstanceCount > 0) --FInstanceCount;
  if (!Force && (FInstanceCount > 0 || FOwner.LibraryCached())) {
    if (lastUser) FOwner.LibraryReleased();
    return;
  }
  FSetup = false;
  ClearEntries();
  const bool freed = TCVNEnvironment::FreeLibrary(FHandle);
  if (hadUsers) FOwner.LibraryReleased();
  if (!freed) ModuleUnloadError(TCVNEnvironment::ErrorMessage(TCVNEnvironment::LastError()));
}

void TCVNModuleLibrary::ResolveEntry(TCVNModuleEntry Entry) {
  void*& slot = FEntries[static_cast<size_t>(Entry)];
  slot = nullptr;
  if (TakesText(Entry) && FResolvedCharacterSet != csAnsi && FResolvedCharacterSet != csUnicode) return;
  slot = TCVNEnvironment::GetFunctionPtr(FHandle, std::u16string(ModuleEntryName(Entry)));
}

void TCVNModuleLibrary::ClearEntries() noexcept { FEntries.fill(nullptr); }

void TCVNModuleLibrary::LoadModule(int32_t TypeOfModule) {
  Acquire();
  try {
    if (!FSetup) {
      if (FHandle == nullptr) {
        if (FLoadFailure) throw ECVNException(*FLoadFailure);
        ModuleLoadError(TCVNEnvironment::LastError());
      }
      if (TypeOfModule != CVN_MODULE_TYPE_NONE) {
        ValidateModule(TypeOfModule);
        SetModuleCallbackFunction();
        for (E entry : EntriesOfType(TypeOfModule)) ResolveEntry(entry);
        FSetup = true;
      }
    } else if (TypeOfModule != CVN_MODULE_TYPE_NONE) {
      ValidateModule(TypeOfModule);
      // A library serving several kinds gets the entries of each kind it is
      // first used for, not only those of the kind that set it up.
      for (E entry : EntriesOfType(TypeOfModule))
        if (!HasEntry(entry)) ResolveEntry(entry);
    }
  } catch (...) {
    Release(false);
    throw;
  }
}

void TCVNModuleLibrary::ValidateModule(int32_t TypeOfModule) {
  auto validate = reinterpret_cast<TValidateCVNModule>(FEntries[static_cast<size_t>(E::Validate)]);
  if (validate == nullptr || !validate(TypeOfModule))
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleType, {ModuleTypeName(TypeOfModule)}));
  auto validateCharSet = reinterpret_cast<TValidateCVNModuleCharacterSet>(
      FEntries[static_cast<size_t>(E::ValidateCharacterSet)]);
  const int32_t characterSet = FOwner.LibraryCharacterSet();
  if (validateCharSet != nullptr && !validateCharSet(characterSet))
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCharSet, {ModuleCharSetName(characterSet)}));
}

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

void TCVNModuleLibrary::CheckModuleType(int32_t TypeOfModule) {
  if (ModuleType() != TypeOfModule)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleType, {ModuleTypeName(TypeOfModule)}));
}

void TCVNModuleLibrary::CheckModuleCharSet(int32_t CharSetOfModule) {
  const int32_t actual = ModuleCharSet();
  if (actual != CharSetOfModule)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCharSet, {ModuleCharSetName(actual)}));
}

bool TCVNModuleLibrary::ObjectMigratorModule() {
  Acquire();
  const bool result = FHandle != nullptr && FSetup && HasEntry(E::GetObjectNames);
  Release(false);
  return result;
}

bool TCVNModuleLibrary::InsertParamsMigratorModule() {
  Acquire();
  const bool result = FHandle != nullptr && FSetup && HasEntry(E::GetInsertParameterStatement) &&
                      HasEntry(E::GetInsertParameters);
  Release(false);
  return result;
}

void TCVNModuleLibrary::SetModuleCallbackFunction() {
  auto set =
      reinterpret_cast<TSetCVNModuleCallbackFunction>(FEntries[static_cast<size_t>(E::SetCallbackFunction)]);
  if (set != nullptr && !set(ModuleCallbackInstance(), ModuleCallbackEntry()))
    ModuleCallError(E::SetCallbackFunction, TCVNEnvironment::LastError());
}

CVNModuleHandle TCVNModuleLibrary::OpenModule() {
  auto open = reinterpret_cast<TOpenCVNModule>(FEntries[static_cast<size_t>(E::Open)]);
  CVNModuleHandle handle = 0;
  if (open == nullptr || !open(&handle)) ModuleCallError(E::Open, TCVNEnvironment::LastError());
  return handle;
}

void TCVNModuleLibrary::CloseModule(CVNModuleHandle& ModuleHandle) {
  if (ModuleHandle == 0) return;
  const CVNModuleHandle handle = ModuleHandle;
  ModuleHandle = 0;
  auto close = reinterpret_cast<TCloseCVNModule>(FEntries[static_cast<size_t>(E::Close)]);
  if (close == nullptr || !close(handle)) ModuleCallError(E::Close, TCVNEnvironment::LastError());
}

// ---- Errors -------------------------------------------------------------------------

void TCVNModuleLibrary::ModuleError(std::u16string_view Message) const {
  throw ECVNException(TCVNErrorTemplate::ObjectError, {u"module", FOwner.LibraryModuleName(), Message});
}

void TCVNModuleLibrary::ModuleLoadError(int32_t OSErrorCode) const {
  ModuleError(
      FormatError(TCVNErrorTemplate::ReasonModuleNotLoaded, {TCVNEnvironment::ErrorMessage(OSErrorCode)}));
}

void TCVNModuleLibrary::ModuleCallError(TCVNModuleEntry Entry, int32_t OSErrorCode) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCall,
                          {ModuleEntryName(Entry), TCVNEnvironment::ErrorMessage(OSErrorCode)}));
}

void TCVNModuleLibrary::ModuleExecutionError(std::u16string_view Message) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleExecution, {Message}));
}

void TCVNModuleLibrary::ModuleUnloadError(std::u16string_view Message) const {
  ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleUnload, {Message}));
}

void* TCVNModuleLibrary::Entry(TCVNModuleEntry Entry) const {
  void* address = FEntries[static_cast<size_t>(Entry)];
  if (address == nullptr) ModuleCallError(Entry, TCVNEnvironment::LastError());
  return address;
}

template <typename Char>
std::u16string TCVNModuleLibrary::ReadErrorMsg(CVNModuleHandle ModuleHandle) {
  auto getMsg = reinterpret_cast<typename TCVNModuleTextEntries<Char>::GetErrorMsg>(
      FEntries[static_cast<size_t>(E::GetErrorMsg)]);
  if (getMsg == nullptr) ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  int32_t length = 0;
  if (!getMsg(ModuleHandle, nullptr, &length)) ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  if (length < 0) length = 0;
  std::vector<Char> buffer(static_cast<size_t>(length) + 1, Char{});
  int32_t secondLength = length;
  if (!getMsg(ModuleHandle, buffer.data(), &secondLength))
    ModuleCallError(E::GetErrorMsg, TCVNEnvironment::LastError());
  return FromModuleText<Char>(buffer.data(), static_cast<size_t>(length), 0);
}

void TCVNModuleLibrary::RaiseCallFailure(CVNModuleHandle ModuleHandle, TCVNModuleEntry Entry) {
  // Without a session the library has nowhere to keep its message; the call
  // still failed and must not pass for a success.
  if (ModuleHandle == 0)
    ModuleError(FormatError(TCVNErrorTemplate::ReasonModuleCallFailed, {ModuleEntryName(Entry)}));
  const std::u16string message = FResolvedCharacterSet == csAnsi ? ReadErrorMsg<char>(ModuleHandle)
                                                                 : ReadErrorMsg<char16_t>(ModuleHandle);
  ModuleExecutionError(message);
}

// ---- Calls --------------------------------------------------------------------------

TCVNMemoryStream& TCVNModuleLibrary::ParamsStream() {
  // Parameter lists travel in the configuration's character set, which may be
  // set after the module was made.
  const int32_t characterSet = FOwner.LibraryCharacterSet();
  if (!FParamsStream || FParamsStream->CharacterSet() != characterSet)
    FParamsStream = std::make_unique<TCVNMemoryStream>(characterSet);
  return *FParamsStream;
}

template <typename Fn>
bool TCVNModuleLibrary::ReadParamData(CVNModuleHandle ModuleHandle, TCVNModuleEntry Entry, Fn Call) {
  int32_t size = 0;
  if (!Call(nullptr, &size)) RaiseCallFailure(ModuleHandle, Entry);
  if (size <= 0) return false;
  TCVNMemoryStream& params = ParamsStream();
  params.SetSize(0);
  params.SetSize(size);
  int32_t secondSize = size;
  if (!Call(params.Memory(), &secondSize)) RaiseCallFailure(ModuleHandle, Entry);
  params.SetPosition(0);
  return true;
}

template <typename Invoke>
auto TCVNModuleLibrary::InForm(std::initializer_list<std::u16string_view> Texts, uint32_t CodePage,
                               Invoke Call) {
  if (FResolvedCharacterSet == csAnsi) return Call(TModuleArgs<char>(Texts, CodePage));
  return Call(TModuleArgs<char16_t>(Texts, CodePage));
}

template <typename Char, typename Fn>
std::u16string TCVNModuleLibrary::CallTextEntry(CVNModuleHandle ModuleHandle, TCVNModuleEntry Entry,
                                                uint32_t CodePage, Fn Call) {
  int32_t length = 0;
  if (!Call(static_cast<Char*>(nullptr), &length)) RaiseCallFailure(ModuleHandle, Entry);
  if (length < 0) length = 0;
  // Exactly the needed characters and a terminating null; the whole buffer is
  // the answer, whatever length the second call reports.
  std::vector<Char> buffer(static_cast<size_t>(length) + 1, Char{});
  int32_t secondLength = length;
  if (!Call(buffer.data(), &secondLength)) RaiseCallFailure(ModuleHandle, Entry);
  return FromModuleText<Char>(buffer.data(), static_cast<size_t>(length), CodePage);
}

void TCVNModuleLibrary::CallRoutine(CVNModuleHandle ModuleHandle, std::u16string_view RoutineName,
                                    TCVNParamValues& ParamValues) {
  void* call = Entry(E::CallRoutine);
  TCVNMemoryStream& params = ParamsStream();
  params.SetSize(0);
  ParamValues.Save(params);
  const void* data = params.Size() > 0 ? params.Memory() : nullptr;
  const auto size = static_cast<int32_t>(params.Size());
  const bool ok = InForm({RoutineName}, 0, [&](const auto& args) {
    return CVN_MODULE_ENTRY(args, CallRoutine, call)(ModuleHandle, args[0], data, size);
  });
  if (!ok) RaiseCallFailure(ModuleHandle, E::CallRoutine);
  auto output = reinterpret_cast<TGetCVNOutputParams>(Entry(E::GetOutputParams));
  if (ReadParamData(ModuleHandle, E::GetOutputParams, [&](void* buffer, int32_t* bufferSize) {
        return output(ModuleHandle, buffer, bufferSize);
      }))
    ParamValues.LoadOutputParams(params);
  params.SetSize(0);
}

template <typename Char>
void TCVNModuleLibrary::CallTextFilterAs(CVNModuleHandle ModuleHandle, uint32_t CodePage,
                                         std::u16string_view FilterType, std::u16string_view TextToFilter) {
  auto filter =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::CallTextFilter>(Entry(E::CallTextFilter));
  const std::basic_string<Char> type = ToModuleText<Char>(FilterType, 0);
  const std::basic_string<Char> text = ToModuleText<Char>(TextToFilter, CodePage);
  if (!filter(ModuleHandle, type.c_str(), text.c_str(), TextLength32(text)))
    RaiseCallFailure(ModuleHandle, E::CallTextFilter);
  auto output =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::GetOutputText>(Entry(E::GetOutputText));
  FText = CallTextEntry<Char>(ModuleHandle, E::GetOutputText, CodePage, [&](Char* buffer, int32_t* length) {
    return output(ModuleHandle, buffer, length);
  });
}

void TCVNModuleLibrary::CallTextFilter(CVNModuleHandle ModuleHandle, int32_t Collation,
                                       std::u16string_view FilterType, std::u16string_view TextToFilter) {
  if (FResolvedCharacterSet == csAnsi)
    CallTextFilterAs<char>(ModuleHandle, CollationCodePage(Collation), FilterType, TextToFilter);
  else
    CallTextFilterAs<char16_t>(ModuleHandle, 0, FilterType, TextToFilter);
}

template <typename Char>
void TCVNModuleLibrary::CallWordGeneratorAs(CVNModuleHandle ModuleHandle, int32_t Collation,
                                            uint32_t CodePage, std::u16string_view Text, int32_t& Position,
                                            std::u16string& Word, bool SearchWords) {
  auto generate =
      reinterpret_cast<typename TCVNModuleTextEntries<Char>::CallWordGenerator>(Entry(E::CallWordGenerator));
  const std::basic_string<Char> text = ToModuleText<Char>(Text, CodePage);
  std::vector<Char> buffer(CVN_MODULE_WORD_BUFFER + 1, Char{});
  int32_t resultLength = 0;
  if (!generate(ModuleHandle, Collation, text.c_str(), TextLength32(text), buffer.data(),
                CVN_MODULE_WORD_BUFFER, &resultLength, &Position, SearchWords))
    RaiseCallFailure(ModuleHandle, E::CallWordGenerator);
  // A library's length never reaches past the buffer it was given.
  if (resultLength < 0) resultLength = 0;
  if (resultLength > CVN_MODULE_WORD_BUFFER) resultLength = CVN_MODULE_WORD_BUFFER;
  Word = FromModuleText<Char>(buffer.data(), static_cast<size_t>(resultLength), CodePage);
}

void TCVNModuleLibrary::CallWordGenerator(CVNModuleHandle ModuleHandle, int32_t Collation,
                                          std::u16string_view Text, int32_t& Position, std::u16string& Word,
                                          bool SearchWords) {
  if (FResolvedCharacterSet == csAnsi)
    CallWordGeneratorAs<char>(ModuleHandle, Collation, CollationCodePage(Collation), Text, Position, Word,
                              SearchWords);
  else
    CallWordGeneratorAs<char16_t>(ModuleHandle, Collation, 0, Text, Position, Word, SearchWords);
}

void TCVNModuleLibrary::CallGetParams(CVNModuleHandle ModuleHandle, TCVNParamValues& ParamValues) {
  auto get = reinterpret_cast<TGetCVNParams>(Entry(E::GetParams));
  if (ReadParamData(ModuleHandle, E::GetParams,
                    [&](void* buffer, int32_t* size) { return get(ModuleHandle, buffer, size); }))
    ParamValues.Load(ParamsStream());
  else
    ParamValues.RemoveAll();
  ParamsStream().SetSize(0);
}

void TCVNModuleLibrary::CallSetParams(CVNModuleHandle ModuleHandle, const TCVNParamValues& ParamValues) {
  auto set = reinterpret_cast<TSetCVNParams>(Entry(E::SetParams));
  TCVNMemoryStream& params = ParamsStream();
  params.SetSize(0);
  ParamValues.Save(params);
  const void* data = params.Size() > 0 ? params.Memory() : nullptr;
  const bool ok = set(ModuleHandle, data, static_cast<int32_t>(params.Size()));
  params.SetSize(0);
  if (!ok) RaiseCallFailure(ModuleHandle, E::SetParams);
}

void TCVNModuleLibrary::CallGetNames(CVNModuleHandle ModuleHandle, TCVNModuleEntry EntryId,
                                     TCVNStringsList& Names) {
  void* call = Entry(EntryId);
  Names.SetCommaText(InForm({}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(ModuleHandle, EntryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetNames, call)(ModuleHandle, buffer, length);
    });
  }));
}

void TCVNModuleLibrary::CallGetTextFor(CVNModuleHandle ModuleHandle, TCVNModuleEntry EntryId,
                                       std::u16string_view Name, std::u16string& Text) {
  void* call = Entry(EntryId);
  Text = InForm({Name}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(ModuleHandle, EntryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetTextFor, call)(ModuleHandle, args[0], buffer, length);
    });
  });
}

void TCVNModuleLibrary::CallGetTextForPair(CVNModuleHandle ModuleHandle, TCVNModuleEntry EntryId,
                                           std::u16string_view TableName, std::u16string_view Name,
                                           std::u16string& Text) {
  void* call = Entry(EntryId);
  Text = InForm({TableName, Name}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(ModuleHandle, EntryId, 0, [&](Char* buffer, int32_t* length) {
      return CVN_MODULE_ENTRY(args, GetTextForPair, call)(ModuleHandle, args[0], args[1], buffer, length);
    });
  });
}

void TCVNModuleLibrary::CallGetObjectNames(CVNModuleHandle ModuleHandle, TCVNStringsList& ObjectNames) {
  CallGetNames(ModuleHandle, E::GetObjectNames, ObjectNames);
}

void TCVNModuleLibrary::CallGetCreateObjectStatement(CVNModuleHandle ModuleHandle,
                                                     std::u16string_view ObjectName,
                                                     std::u16string_view ObjectType, bool PostCreate,
                                                     std::u16string& CreateObjectStatement) {
  void* call = Entry(E::GetCreateObjectStatement);
  CreateObjectStatement = InForm({ObjectName, ObjectType}, 0, [&](const auto& args) {
    using Char = typename std::decay_t<decltype(args)>::Char;
    return CallTextEntry<Char>(ModuleHandle, E::GetCreateObjectStatement, 0,
                               [&](Char* buffer, int32_t* length) {
                                 return CVN_MODULE_ENTRY(args, GetCreateObjectStatement, call)(
                                     ModuleHandle, args[0], args[1], PostCreate, buffer, length);
                               });
  });
}

void TCVNModuleLibrary::CallGetTableNames(CVNModuleHandle ModuleHandle, TCVNStringsList& TableNames) {
  CallGetNames(ModuleHandle, E::GetTableNames, TableNames);
}

void TCVNModuleLibrary::CallGetCreateTableStatement(CVNModuleHandle ModuleHandle,
                                                    std::u16string_view TableName,
                                                    std::u16string& CreateTableStatement) {
  CallGetTextFor(ModuleHandle, E::GetCreateTableStatement, TableName, CreateTableStatement);
}

void TCVNModuleLibrary::CallGetIndexNames(CVNModuleHandle ModuleHandle, std::u16string_view TableName,
                                          TCVNStringsList& IndexNames) {
  std::u16string text;
  CallGetTextFor(ModuleHandle, E::GetIndexNames, TableName, text);
  IndexNames.SetCommaText(text);
}

void TCVNModuleLibrary::CallGetCreateIndexStatement(CVNModuleHandle ModuleHandle,
                                                    std::u16string_view TableName,
                                                    std::u16string_view IndexName,
                                                    std::u16string& CreateIndexStatement) {
  CallGetTextForPair(ModuleHandle, E::GetCreateIndexStatement, TableName, IndexName, CreateIndexStatement);
}

void TCVNModuleLibrary::CallGetTriggerNames(CVNModuleHandle ModuleHandle, std::u16string_view TableName,
                                            TCVNStringsList& TriggerNames) {
  std::u16string text;
  CallGetTextFor(ModuleHandle, E::GetTriggerNames, TableName, text);
  TriggerNames.SetCommaText(text);
}

void TCVNModuleLibrary::CallGetCreateTriggerStatement(CVNModuleHandle ModuleHandle,
                                                      std::u16string_view TableName,
                                                      std::u16string_view TriggerName,
                                                      std::u16string& CreateTriggerStatement) {
  CallGetTextForPair(ModuleHandle, E::GetCreateTriggerStatement, TableName, TriggerName,
                     CreateTriggerStatement);
}

void TCVNModuleLibrary::CallGetViewNames(CVNModuleHandle ModuleHandle, TCVNStringsList& ViewNames) {
  CallGetNames(ModuleHandle, E::GetViewNames, ViewNames);
}

void TCVNModuleLibrary::CallGetCreateViewStatement(CVNModuleHandle ModuleHandle, std::u16string_view ViewName,
                                                   std::u16string& CreateViewStatement) {
  CallGetTextFor(ModuleHandle, E::GetCreateViewStatement, ViewName, CreateViewStatement);
}

void TCVNModuleLibrary::CallGetFunctionNames(CVNModuleHandle ModuleHandle, TCVNStringsList& FunctionNames) {
  CallGetNames(ModuleHandle, E::GetFunctionNames, FunctionNames);
}

void TCVNModuleLibrary::CallGetCreateFunctionStatement(CVNModuleHandle ModuleHandle,
                                                       std::u16string_view FunctionName,
                                                       std::u16string& CreateFunctionStatement) {
  CallGetTextFor(ModuleHandle, E::GetCreateFunctionStatement, FunctionName, CreateFunctionStatement);
}

void TCVNModuleLibrary::CallGetProcedureNames(CVNModuleHandle ModuleHandle, TCVNStringsList& ProcedureNames) {
  CallGetNames(ModuleHandle, E::GetProcedureNames, ProcedureNames);
}

void TCVNModuleLibrary::CallGetCreateProcedureStatement(CVNModuleHandle ModuleHandle,
                                                        std::u16string_view ProcedureName,
                                                        std::u16string& CreateProcedureStatement) {
  CallGetTextFor(ModuleHandle, E::GetCreateProcedureStatement, ProcedureName, CreateProcedureStatement);
}

void TCVNModuleLibrary::CallGetRowsToInsert(CVNModuleHandle ModuleHandle, std::u16string_view TableName,
                                            int32_t& RowsToInsert) {
  void* call = Entry(E::GetRowsToInsert);
  if (!InForm({TableName}, 0, [&](const auto& args) {
        return CVN_MODULE_ENTRY(args, GetRowsToInsert, call)(ModuleHandle, args[0], &RowsToInsert);
      }))
    RaiseCallFailure(ModuleHandle, E::GetRowsToInsert);
}

void TCVNModuleLibrary::CallGetInsertStatement(CVNModuleHandle ModuleHandle, std::u16string_view TableName,
                                               std::u16string& InsertStatement) {
  CallGetTextFor(ModuleHandle, E::GetInsertStatement, TableName, InsertStatement);
}

void TCVNModuleLibrary::CallGetInsertParamStatement(CVNModuleHandle ModuleHandle,
                                                    std::u16string_view TableName,
                                                    std::u16string& InsertStatement) {
  CallGetTextFor(ModuleHandle, E::GetInsertParameterStatement, TableName, InsertStatement);
}

void TCVNModuleLibrary::CallGetInsertParams(CVNModuleHandle ModuleHandle, std::u16string_view TableName,
                                            TCVNParamValues& InsertParamValues) {
  void* call = Entry(E::GetInsertParameters);
  const bool loaded = InForm({TableName}, 0, [&](const auto& args) {
    return ReadParamData(ModuleHandle, E::GetInsertParameters, [&](void* buffer, int32_t* size) {
      return CVN_MODULE_ENTRY(args, GetInsertParameters, call)(ModuleHandle, args[0], buffer, size);
    });
  });
  if (loaded)
    InsertParamValues.Load(ParamsStream());
  else
    InsertParamValues.RemoveAll();
  ParamsStream().SetSize(0);
}

#undef CVN_MODULE_ENTRY

// ---- Answers to callbacks -----------------------------------------------------------

void AnswerModuleTextCallback(std::u16string_view Text, int32_t CharacterSet, uintptr_t Data,
                              int32_t& DataSize) {
  std::string ansi;
  const void* bytes = Text.data();
  int32_t byteLength = static_cast<int32_t>(Text.size() * 2);
  int32_t unit = 2;
  if (CharacterSet == csAnsi) {
    ansi = UnicodeToAnsi(Text, 0);
    bytes = ansi.data();
    byteLength = static_cast<int32_t>(ansi.size());
    unit = 1;
  }
  if (Data == 0) {
    DataSize = byteLength;
    return;
  }
  int32_t copied = DataSize < 0 ? 0 : std::min(DataSize, byteLength);
  copied -= copied % unit;
  if (copied > 0) std::memcpy(reinterpret_cast<void*>(Data), bytes, static_cast<size_t>(copied));
  DataSize = copied;
}

std::u16string ReadModuleCallbackText(int32_t CharacterSet, uintptr_t Data) {
  if (Data == 0) return {};
  if (CharacterSet == csAnsi) return AnsiToUnicode(reinterpret_cast<const char*>(Data), 0);
  return std::u16string(reinterpret_cast<const char16_t*>(Data));
}

}  // namespace cvn
