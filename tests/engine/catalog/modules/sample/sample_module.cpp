// A small external module for the contract tests, built once per character
// set (CVN_SAMPLE_CHARSET 0 or 1) and once as a bare migrator
// (CVN_SAMPLE_MINIMAL: no character-set or callback entry, no object names, no
// parameterised inserts). Everything it does is driven by names the tests pass.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmoduleabi.h"

#if CVN_SAMPLE_CHARSET == 0
using Char = CVNModuleAnsiChar;
#else
using Char = CVNModuleUnicodeChar;
#endif
using Text = std::basic_string<Char>;

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Session {
  Text Error;
  Text Output;
  bool LieAboutLength = false;
  std::vector<uint8_t> OutputParams;
  std::vector<uint8_t> Params;
  bool ParamsSet = false;
  int32_t LastParamSize = -1;
  int32_t InsertRow = 0;
};

uintptr_t gInstance = 0;
TCVNModuleCallbackFunction gCallback = nullptr;

Text T(const char* ascii) {
  Text result;
  for (const char* p = ascii; *p != 0; ++p) result.push_back(static_cast<Char>(*p));
  return result;
}

Text FromBuffer(const Char* text) { return text == nullptr ? Text() : Text(text); }

bool Equals(const Char* text, const char* ascii) { return FromBuffer(text) == T(ascii); }

Session& S(CVNModuleHandle handle) { return *reinterpret_cast<Session*>(handle); }

bool Fail(CVNModuleHandle handle, const char* message) {
  S(handle).Error = T(message);
  return false;
}

// The two-call form: the needed length first, then the text and a null.
bool GiveText(const Text& text, Char* buffer, int32_t* length) {
  if (buffer == nullptr) {
    *length = static_cast<int32_t>(text.size());
    return true;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[text.size()] = 0;
  return true;
}

bool GiveData(const std::vector<uint8_t>& data, void* buffer, int32_t* size) {
  if (buffer == nullptr) {
    *size = static_cast<int32_t>(data.size());
    return true;
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return true;
}

// ---- The parameter-list stream form ----------------------------------------------

struct Param {
  int32_t Kind = 0;
  Text Name;
  int32_t DataType = 0;
  bool Null = true;
  int32_t Integer = 0;
  Text String;
};

constexpr int32_t kChar = 1;
constexpr int32_t kInteger = 6;

struct Reader {
  const uint8_t* Data;
  int32_t Size;
  int32_t Pos = 0;
  bool Ok = true;
  void Take(void* target, int32_t count) {
    if (count < 0 || Pos + count > Size) {
      Ok = false;
      std::memset(target, 0, static_cast<size_t>(count < 0 ? 0 : count));
      return;
    }
    std::memcpy(target, Data + Pos, static_cast<size_t>(count));
    Pos += count;
  }
  int32_t Int() {
    int32_t v = 0;
    Take(&v, 4);
    return v;
  }
  bool Bool() {
    uint8_t v = 0;
    Take(&v, 1);
    return v != 0;
  }
  Text Str() {
    const int32_t length = Int();
    if (length < 0 || length > Size) {
      Ok = false;
      return {};
    }
    Text s(static_cast<size_t>(length), 0);
    Take(s.data(), length * static_cast<int32_t>(sizeof(Char)));
    return s;
  }
};

struct Writer {
  std::vector<uint8_t> Bytes;
  void Put(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    Bytes.insert(Bytes.end(), p, p + count);
  }
  void Int(int32_t v) { Put(&v, 4); }
  void Bool(bool v) {
    const uint8_t b = v ? 1 : 0;
    Put(&b, 1);
  }
  void Str(const Text& s) {
    Int(static_cast<int32_t>(s.size()));
    Put(s.data(), s.size() * sizeof(Char));
  }
  void Value(const Param& p) {
    Bool(p.Null);
    if (p.Null) return;
    if (p.DataType == kInteger)
      Int(p.Integer);
    else
      Str(p.String);
  }
  // With type information: kind, name, type, sub-type, length, scale, collation.
  void Full(const Param& p) {
    Int(p.Kind);
    Str(p.Name);
    Int(p.DataType);
    Int(0);
    Int(p.DataType == kChar ? 60 : 0);
    Int(0);
    Int(0);
    Value(p);
  }
};

bool ReadParams(const void* data, int32_t size, std::vector<Param>& params) {
  Reader r{static_cast<const uint8_t*>(data), size};
  const int32_t count = r.Int();
  for (int32_t i = 0; r.Ok && i < count; ++i) {
    Param p;
    p.Kind = r.Int();
    p.Name = r.Str();
    p.DataType = r.Int();
    for (int j = 0; j < 4; ++j) r.Int();
    p.Null = r.Bool();
    if (!p.Null) {
      if (p.DataType == kInteger)
        p.Integer = r.Int();
      else if (p.DataType == kChar)
        p.String = r.Str();
      else
        return false;
    }
    params.push_back(p);
  }
  return r.Ok && r.Pos == size;
}

bool IsOutput(const Param& p) { return p.Kind == 2 || p.Kind == 3 || p.Kind == 4; }

// A text that the engine answers through the callback's two-call form.
bool AskText(int32_t id, Text& answer) {
  if (gCallback == nullptr) return false;
  int32_t size = 0;
  if (!gCallback(gInstance, id, 0, &size)) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  if (!gCallback(gInstance, id, reinterpret_cast<uintptr_t>(buffer.data()), &size)) return false;
  answer.assign(reinterpret_cast<const Char*>(buffer.data()), static_cast<size_t>(size) / sizeof(Char));
  return true;
}

Text Hex(const Text& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (Char c : text) {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    for (int shift = static_cast<int>(sizeof(Char)) * 8 - 4; shift >= 0; shift -= 4)
      out.push_back(digits[(u >> shift) & 15]);
  }
  return T(out.c_str());
}

[[maybe_unused]] Param IntParam(const char* name, int32_t value) {
  Param p;
  p.Kind = 1;
  p.Name = T(name);
  p.DataType = kInteger;
  p.Null = false;
  p.Integer = value;
  return p;
}

[[maybe_unused]] Param CharParam(const char* name, const Text& value) {
  Param p;
  p.Kind = 1;
  p.Name = T(name);
  p.DataType = kChar;
  p.Null = false;
  p.String = value;
  return p;
}

[[maybe_unused]] std::vector<uint8_t> ParamList(const std::vector<Param>& params) {
  Writer w;
  w.Int(static_cast<int32_t>(params.size()));
  for (const Param& p : params) w.Full(p);
  return w.Bytes;
}

}  // namespace

EXPORT bool ValidateCVNModule(int32_t TypeOfModule) {
#if CVN_SAMPLE_MINIMAL
  return TypeOfModule == CVN_MODULE_TYPE_MIGRATOR;
#else
  return TypeOfModule == CVN_MODULE_TYPE_ROUTINES || TypeOfModule == CVN_MODULE_TYPE_TEXT_FILTER ||
         TypeOfModule == CVN_MODULE_TYPE_WORD_GENERATOR || TypeOfModule == CVN_MODULE_TYPE_MIGRATOR;
#endif
}

#if !CVN_SAMPLE_MINIMAL
EXPORT bool ValidateCVNModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == CVN_SAMPLE_CHARSET; }

EXPORT bool SetCVNModuleCallbackFunction(uintptr_t Instance, TCVNModuleCallbackFunction ModuleCallback) {
  gInstance = Instance;
  gCallback = ModuleCallback;
  return true;
}
#endif

EXPORT bool OpenCVNModule(CVNModuleHandle* ModuleHandle) {
  *ModuleHandle = reinterpret_cast<CVNModuleHandle>(new Session);
  return true;
}

EXPORT bool CloseCVNModule(CVNModuleHandle ModuleHandle) {
  delete &S(ModuleHandle);
  return true;
}

EXPORT bool GetCVNModuleErrorMsg(CVNModuleHandle ModuleHandle, Char* ErrorMsg, int32_t* ErrorMsgLength) {
  return GiveText(S(ModuleHandle).Error, ErrorMsg, ErrorMsgLength);
}

// Routines: "Sum" adds its INTEGER inputs into every output; "LastSize" gives
// the byte size of the parameter data of the call before; "NoOutput" returns
// no output data; "Callback" reports status and progress and returns the
// configuration folder; "Fail" fails.
EXPORT bool CallCVNRoutine(CVNModuleHandle ModuleHandle, const Char* RoutineName, const void* ParamData,
                           int32_t ParamDataSize) {
  Session& s = S(ModuleHandle);
  const int32_t previousSize = s.LastParamSize;
  s.LastParamSize = ParamDataSize;
  std::vector<Param> params;
  if (!ReadParams(ParamData, ParamDataSize, params)) return Fail(ModuleHandle, "Bad parameter data");
  s.OutputParams.clear();
  Writer out;
  if (Equals(RoutineName, "Sum") || Equals(RoutineName, "LastSize")) {
    int32_t sum = 0;
    for (const Param& p : params)
      if (!IsOutput(p) || p.Kind == 3) sum += p.DataType == kInteger && !p.Null ? p.Integer : 0;
    if (Equals(RoutineName, "LastSize")) sum = previousSize;
    for (Param p : params) {
      if (!IsOutput(p)) continue;
      p.Null = false;
      p.Integer = sum;
      out.Value(p);
    }
  } else if (Equals(RoutineName, "Callback")) {
    Text status = T("Working");
    int32_t statusSize = 0;
    if (gCallback == nullptr || !gCallback(gInstance, CVN_CALLBACK_STATUS_MESSAGE,
                                           reinterpret_cast<uintptr_t>(status.c_str()), &statusSize))
      return Fail(ModuleHandle, "Status callback failed");
    int32_t goOn = 0;
    if (!gCallback(gInstance, CVN_CALLBACK_PROGRESS, 50, &goOn)) return Fail(ModuleHandle, "Progress failed");
    Text path;
    if (!AskText(CVN_CALLBACK_CONFIG_PATH, path)) return Fail(ModuleHandle, "Path callback failed");
    for (Param p : params) {
      if (!IsOutput(p)) continue;
      p.Null = false;
      if (p.DataType == kChar)
        p.String = path;
      else
        p.Integer = goOn;
      out.Value(p);
    }
  } else if (Equals(RoutineName, "NoOutput")) {
  } else {
    return Fail(ModuleHandle, "Routine failed on purpose");
  }
  s.OutputParams = out.Bytes;
  return true;
}

EXPORT bool GetCVNOutputParams(CVNModuleHandle ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  return GiveData(S(ModuleHandle).OutputParams, ParamData, ParamDataSize);
}

// Filters: "upper" upper-cases ASCII letters, "hex" gives the code units it
// received in hexadecimal, "empty" gives nothing, "config" the configuration
// folder (through the callback), "liar" reports a wrong length on the second
// call; any other type fails.
EXPORT bool CallCVNTextFilter(CVNModuleHandle ModuleHandle, const Char* TypeName, const Char* TextData,
                              int32_t TextLength) {
  if (ModuleHandle == 0) return false;
  Session& s = S(ModuleHandle);
  const Text text = FromBuffer(TextData);
  if (static_cast<int32_t>(text.size()) != TextLength)
    return Fail(ModuleHandle, "Length does not match the text");
  s.LieAboutLength = false;
  if (Equals(TypeName, "upper")) {
    s.Output = text;
    for (Char& c : s.Output)
      if (c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
  } else if (Equals(TypeName, "hex")) {
    s.Output = Hex(text);
  } else if (Equals(TypeName, "empty")) {
    s.Output.clear();
  } else if (Equals(TypeName, "config")) {
    if (!AskText(CVN_CALLBACK_CONFIG_PATH, s.Output)) return Fail(ModuleHandle, "Path callback failed");
  } else if (Equals(TypeName, "liar")) {
    s.Output = text;
    s.LieAboutLength = true;
  } else {
    return Fail(ModuleHandle, "Unknown filter type");
  }
  return true;
}

EXPORT bool GetCVNOutputText(CVNModuleHandle ModuleHandle, Char* TextData, int32_t* TextLength) {
  Session& s = S(ModuleHandle);
  const bool ok = GiveText(s.Output, TextData, TextLength);
  if (TextData != nullptr && s.LieAboutLength) *TextLength = 100000;
  return ok;
}

// Words are runs of non-blanks; Position is the 0-based unit index to go on
// from. Search words come upper-cased; a word "huge" reports a length far past
// the buffer.
EXPORT bool CallCVNWordGenerator(CVNModuleHandle, int32_t, const Char* TextData, int32_t TextLength,
                                 Char* WordData, int32_t WordLength, int32_t* ResultWordLength,
                                 int32_t* Position, bool SearchWords) {
  int32_t p = *Position;
  while (p < TextLength && TextData[p] == ' ') ++p;
  int32_t start = p;
  while (p < TextLength && TextData[p] != ' ') ++p;
  const int32_t length = p - start;
  const int32_t copied = length < WordLength ? length : WordLength;
  for (int32_t i = 0; i < copied; ++i) {
    Char c = TextData[start + i];
    if (SearchWords && c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
    WordData[i] = c;
  }
  *ResultWordLength = Text(TextData + start, static_cast<size_t>(length)) == T("huge") ? 5000 : copied;
  *Position = p;
  return true;
}

// ---- Migrator --------------------------------------------------------------------

EXPORT bool GetCVNParams(CVNModuleHandle ModuleHandle, void* ParamData, int32_t* ParamDataSize) {
  Session& s = S(ModuleHandle);
#if CVN_SAMPLE_MINIMAL
  static const std::vector<uint8_t> none;
  return GiveData(s.ParamsSet ? s.Params : none, ParamData, ParamDataSize);
#else
  if (!s.ParamsSet) s.Params = ParamList({CharParam("Host", T("localhost")), IntParam("Port", 5432)});
  return GiveData(s.Params, ParamData, ParamDataSize);
#endif
}

EXPORT bool SetCVNParams(CVNModuleHandle ModuleHandle, const void* ParamData, int32_t ParamDataSize) {
  Session& s = S(ModuleHandle);
  std::vector<Param> params;
  if (!ReadParams(ParamData, ParamDataSize, params)) return Fail(ModuleHandle, "Bad parameter data");
  const auto* bytes = static_cast<const uint8_t*>(ParamData);
  s.Params.assign(bytes, bytes + ParamDataSize);
  s.ParamsSet = true;
  return true;
}

#if !CVN_SAMPLE_MINIMAL
EXPORT bool GetCVNObjectNames(CVNModuleHandle, Char* ObjectNames, int32_t* ObjectNamesLength) {
  return GiveText(T("Customers,\"Order Lines\",Bad"), ObjectNames, ObjectNamesLength);
}

// "Bad" answers with a statement that drops another table.
EXPORT bool GetCVNCreateObjectStatement(CVNModuleHandle, const Char* ObjectName, const Char* ObjectType,
                                        bool PostCreate, Char* Statement, int32_t* StatementLength) {
  const Text name = FromBuffer(ObjectName);
  Text text;
  if (name == T("Bad"))
    text = T("DROP TABLE \"Customers\"");
  else if (PostCreate)
    text = T("CREATE INDEX \"ByID\" ON \"") + name + T("\" (\"ID\")");
  else
    text = T("CREATE ") + FromBuffer(ObjectType) + T(" \"") + name + T("\" (\"ID\" INTEGER)");
  return GiveText(text, Statement, StatementLength);
}
#endif

EXPORT bool GetCVNTableNames(CVNModuleHandle, Char* TableNames, int32_t* TableNamesLength) {
  return GiveText(T("Customers,Orders"), TableNames, TableNamesLength);
}

EXPORT bool GetCVNCreateTableStatement(CVNModuleHandle, const Char* TableName, Char* Statement,
                                       int32_t* StatementLength) {
  return GiveText(
      T("CREATE TABLE \"") + FromBuffer(TableName) + T("\" (\"ID\" INTEGER, \"Name\" VARCHAR(30))"),
      Statement, StatementLength);
}

EXPORT bool GetCVNIndexNames(CVNModuleHandle, const Char*, Char* IndexNames, int32_t* IndexNamesLength) {
  return GiveText(T("ByName"), IndexNames, IndexNamesLength);
}

EXPORT bool GetCVNCreateIndexStatement(CVNModuleHandle, const Char* TableName, const Char* IndexName,
                                       Char* Statement, int32_t* StatementLength) {
  return GiveText(T("CREATE INDEX \"") + FromBuffer(IndexName) + T("\" ON \"") + FromBuffer(TableName) +
                      T("\" (\"Name\")"),
                  Statement, StatementLength);
}

EXPORT bool GetCVNTriggerNames(CVNModuleHandle, const Char*, Char* TriggerNames,
                               int32_t* TriggerNamesLength) {
  return GiveText(Text(), TriggerNames, TriggerNamesLength);
}

EXPORT bool GetCVNCreateTriggerStatement(CVNModuleHandle ModuleHandle, const Char*, const Char*, Char*,
                                         int32_t*) {
  return Fail(ModuleHandle, "The source has no triggers");
}

EXPORT bool GetCVNViewNames(CVNModuleHandle, Char* ViewNames, int32_t* ViewNamesLength) {
  return GiveText(T("Recent"), ViewNames, ViewNamesLength);
}

EXPORT bool GetCVNCreateViewStatement(CVNModuleHandle, const Char* ViewName, Char* Statement,
                                      int32_t* StatementLength) {
  return GiveText(T("CREATE VIEW \"") + FromBuffer(ViewName) + T("\" AS SELECT * FROM \"Orders\""), Statement,
                  StatementLength);
}

EXPORT bool GetCVNFunctionNames(CVNModuleHandle, Char* FunctionNames, int32_t* FunctionNamesLength) {
  return GiveText(Text(), FunctionNames, FunctionNamesLength);
}

EXPORT bool GetCVNCreateFunctionStatement(CVNModuleHandle ModuleHandle, const Char*, Char*, int32_t*) {
  return Fail(ModuleHandle, "The source has no functions");
}

EXPORT bool GetCVNProcedureNames(CVNModuleHandle, Char* ProcedureNames, int32_t* ProcedureNamesLength) {
  return GiveText(T("Cleanup"), ProcedureNames, ProcedureNamesLength);
}

EXPORT bool GetCVNCreateProcedureStatement(CVNModuleHandle, const Char* ProcedureName, Char* Statement,
                                           int32_t* StatementLength) {
  return GiveText(T("CREATE PROCEDURE \"") + FromBuffer(ProcedureName) + T("\"()\r\nBEGIN\r\nEND"), Statement,
                  StatementLength);
}

EXPORT bool GetCVNRowsToInsert(CVNModuleHandle, const Char*, int32_t* RowsToInsert) {
  *RowsToInsert = 2;
  return true;
}

EXPORT bool GetCVNInsertStatement(CVNModuleHandle ModuleHandle, const Char* TableName, Char* Statement,
                                  int32_t* StatementLength) {
  Session& s = S(ModuleHandle);
  if (Statement == nullptr) ++s.InsertRow;
  const Text row = T(std::to_string(s.InsertRow).c_str());
  return GiveText(
      T("INSERT INTO \"") + FromBuffer(TableName) + T("\" VALUES (") + row + T(", 'Name") + row + T("')"),
      Statement, StatementLength);
}

#if !CVN_SAMPLE_MINIMAL
EXPORT bool GetCVNInsertParameterStatement(CVNModuleHandle, const Char* TableName, Char* Statement,
                                           int32_t* StatementLength) {
  return GiveText(T("INSERT INTO \"") + FromBuffer(TableName) + T("\" VALUES (?, ?)"), Statement,
                  StatementLength);
}

EXPORT bool GetCVNInsertParameters(CVNModuleHandle ModuleHandle, const Char*, void* ParamData,
                                   int32_t* ParamDataSize) {
  Session& s = S(ModuleHandle);
  if (ParamData == nullptr) ++s.InsertRow;
  const Text name = T(("Name" + std::to_string(s.InsertRow)).c_str());
  return GiveData(ParamList({IntParam("ID", s.InsertRow), CharParam("Name", name)}), ParamData,
                  ParamDataSize);
}
#endif
