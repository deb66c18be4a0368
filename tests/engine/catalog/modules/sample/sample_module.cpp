// A small external module for the contract tests, built once per character
// set (CVN_SAMPLE_CHARSET 0 or 1), once as a bare migrator
// (CVN_SAMPLE_MINIMAL: no character-set or callback entry, no object names, no
// parameterised inserts; with CVN_SAMPLE_RICH its tables have a column with a
// default and a generated one, and its rows give them values of their own),
// and once per single kind it admits to
// (CVN_SAMPLE_KIND 200 or 300; 0 admits to every kind). Everything it does is
// driven by names the tests pass.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/catalog/modules/cvnmoduleabi.h"

#ifndef CVN_SAMPLE_RICH
// Gives builds that do not ask for the richer tables a defined 0, which the conditionals further
// down test.
#define CVN_SAMPLE_RICH 0
#endif

#if CVN_SAMPLE_CHARSET == 0
using Char = CVNModuleAnsiChar;
#else
using Char = CVNModuleUnicodeChar;
#endif
using Text = std::basic_string<Char>;

// C linkage keeps the entry names unmangled, so they can be looked up by name, and the visibility
// attribute keeps them exported even if the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The state behind one module handle. A call that computes something leaves its result here, and a
// matching Get function hands it out afterwards, so the two calls must use the same handle.
struct Session {
  Text Error;
  Text Output;
  // Set by the "liar" filter and cleared by the next filter call that passes the length check.
  bool LieAboutLength = false;
  std::vector<uint8_t> OutputParams;
  // Kept as raw bytes, so that a caller gets back exactly what it set.
  std::vector<uint8_t> Params;
  // Tells parameters that were never set, which get defaults, from a list that was set.
  bool ParamsSet = false;
  // Stays -1 until the first routine call, so "LastSize" as the first call of a session answers
  // -1.
  int32_t LastParamSize = -1;
  // Counts rows for both insert forms and over all tables of the session; nothing sets it back to
  // 0.
  int32_t InsertRow = 0;
};

// The instance and callback belong to the loaded library and not to a session, so all open handles
// share them and a later registration replaces the earlier one.
uintptr_t gInstance = 0;
TCVNModuleCallbackFunction gCallback = nullptr;

// Widens character by character, which is right for ASCII only; it lets the same literals serve
// both character sets.
Text T(const char* ascii) {
  Text result;
  for (const char* p = ascii; *p != 0; ++p) result.push_back(static_cast<Char>(*p));
  return result;
}

// Turns a null pointer into empty text, as the string constructor must not be given null.
Text FromBuffer(const Char* text) { return text == nullptr ? Text() : Text(text); }

bool Equals(const Char* text, const char* ascii) { return FromBuffer(text) == T(ascii); }

// The handle is the Session's address in integer form. Nothing is checked here, so it must come
// from OpenCVNModule and not have been closed yet.
Session& S(CVNModuleHandle handle) { return *reinterpret_cast<Session*>(handle); }

// Returns false in every case, so that a caller can store the message and fail in one statement.
// The text stays until the next failure on the same handle.
bool Fail(CVNModuleHandle handle, const char* message) {
  S(handle).Error = T(message);
  return false;
}

// The two-call form: the needed length first, then the text and a null.
bool GiveText(const Text& text, Char* buffer, int32_t* length) {
  // A null buffer asks for the length, counted in characters and without the terminator. A caller
  // must therefore provide length + 1 characters for the second call: six for a text of five.
  if (buffer == nullptr) {
    *length = static_cast<int32_t>(text.size());
    return true;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[text.size()] = 0;
  return true;
}

// The same two-call form for binary data: the size is in bytes and no terminator is added, so the
// buffer needs exactly the reported size.
bool GiveData(const std::vector<uint8_t>& data, void* buffer, int32_t* size) {
  if (buffer == nullptr) {
    *size = static_cast<int32_t>(data.size());
    return true;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return true;
}

// ---- The parameter-list stream form ----------------------------------------------

struct Param {
  // Kind 1 is an input and kinds 2 to 4 are outputs. DataType decides which of Integer and String
  // carries the value, and neither counts while Null is true.
  int32_t Kind = 0;
  Text Name;
  int32_t DataType = 0;
  bool Null = true;
  int32_t Integer = 0;
  Text String;
};

// The only two data types whose values ReadParams can decode.
constexpr int32_t kChar = 1;
constexpr int32_t kInteger = 6;

// Reads the stream front to back. Once Ok turns false nothing sets it back, so a caller may make
// several reads in a row and check it afterwards.
struct Reader {
  const uint8_t* Data;
  int32_t Size;
  int32_t Pos = 0;
  bool Ok = true;
  void Take(void* target, int32_t count) {
    if (count < 0 || Pos + count > Size) {
      Ok = false;
      // A read past the end gives zeros and does not move on, so the caller never sees
      // uninitialised values.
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
    // Lengths count characters while Size counts bytes, so this is a coarse limit that stops a
    // wild length before memory is allocated for it. Take then checks the exact number of bytes.
    if (length < 0 || length > Size) {
      Ok = false;
      return {};
    }
    Text s(static_cast<size_t>(length), 0);
    Take(s.data(), length * static_cast<int32_t>(sizeof(Char)));
    return s;
  }
};

// Builds the stream that Reader takes apart. Integers are copied in the machine's own byte order,
// without padding, and text is its character count followed by the characters with no terminator.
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
    // A null value is the flag byte alone. An integer takes five bytes, one for the flag and four
    // for the number.
    if (p.Null) return;
    if (p.DataType == kInteger)
      Int(p.Integer);
    else
      Str(p.String);
  }
  // With type information: kind, name, type, sub-type, length, scale, collation.
  void Full(const Param& p) {
    // ReadParams expects exactly this order, so the two must change together. With one-byte
    // characters, an integer named "Port" takes 4 + 8 + 4 + 16 + 5 = 37 bytes.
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

// Succeeds only if every announced parameter could be read and no bytes are left over. Even a list
// without parameters needs its four-byte count, so zero bytes of data fail. On failure the vector
// may hold some entries, which the caller must not use.
bool ReadParams(const void* data, int32_t size, std::vector<Param>& params) {
  Reader r{static_cast<const uint8_t*>(data), size};
  const int32_t count = r.Int();
  for (int32_t i = 0; r.Ok && i < count; ++i) {
    Param p;
    p.Kind = r.Int();
    p.Name = r.Str();
    p.DataType = r.Int();
    // Skips sub-type, length, scale and collation, which this module has no use for.
    for (int j = 0; j < 4; ++j) r.Int();
    p.Null = r.Bool();
    // A value of any other type ends the read, because its size is unknown and the next parameter
    // could not be found. A null of such a type is accepted, as no value bytes follow it.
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

// Kind 3 goes both ways: it is an output here, and "Sum" adds it as an input too.
bool IsOutput(const Param& p) { return p.Kind == 2 || p.Kind == 3 || p.Kind == 4; }

// A text that the engine answers through the callback's two-call form.
bool AskText(int32_t id, Text& answer) {
  // Without a registered callback there is nobody to ask. On any failure the answer keeps its old
  // content.
  if (gCallback == nullptr) return false;
  int32_t size = 0;
  if (!gCallback(gInstance, id, 0, &size)) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  if (!gCallback(gInstance, id, reinterpret_cast<uintptr_t>(buffer.data()), &size)) return false;
  // The callback counts in bytes, so the size is divided by the character width: 8 bytes are 4
  // two-byte characters.
  answer.assign(reinterpret_cast<const Char*>(buffer.data()), static_cast<size_t>(size) / sizeof(Char));
  return true;
}

Text Hex(const Text& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (Char c : text) {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    // Each unit gives a fixed number of digits, highest first: 'A' becomes 41 with one-byte
    // characters and 0041 with two-byte ones. The output therefore shows which units arrived and
    // how wide they were.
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

// The minimal build leaves out the callers of this function and of ParamList, so the attribute
// keeps the compiler from warning there.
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
  // The count comes first, as ReadParams needs it to know how many entries follow.
  w.Int(static_cast<int32_t>(params.size()));
  for (const Param& p : params) w.Full(p);
  return w.Bytes;
}

// No parameter list: a sound first parameter, then one that declares a
// length no text can have.
std::vector<uint8_t> GarbledParamList() {
  Writer w;
  // Promises two parameters, so a reader has to go on past the sound first one.
  w.Int(2);
  w.Full(IntParam("Port", 1));
  w.Int(1);
  w.Str(T("Name"));
  w.Int(kChar);
  w.Int(0);
  // The declared length is the only thing wrong. The bytes are otherwise well formed, and
  // ReadParams above, which skips this field, would accept them; a reader must look at the length
  // itself to refuse the list.
  w.Int(50000000);
  w.Int(0);
  w.Int(0);
  // The value is null, so no text bytes follow and the stream ends where it should.
  w.Bool(true);
  return w.Bytes;
}

}  // namespace

EXPORT bool ValidateCVNModule(int32_t typeOfModule) {
#if CVN_SAMPLE_MINIMAL
  // The minimal build is a migrator even if a kind is defined as well, because this branch is
  // tested first.
  return typeOfModule == CVN_MODULE_TYPE_MIGRATOR;
#elif CVN_SAMPLE_KIND
  return typeOfModule == CVN_SAMPLE_KIND;
#else
  return typeOfModule == CVN_MODULE_TYPE_ROUTINES || typeOfModule == CVN_MODULE_TYPE_TEXT_FILTER ||
         typeOfModule == CVN_MODULE_TYPE_WORD_GENERATOR || typeOfModule == CVN_MODULE_TYPE_MIGRATOR;
#endif
}

#if !CVN_SAMPLE_MINIMAL
// Each build accepts just the set it was compiled for, since Char is fixed at compile time.
EXPORT bool ValidateCVNModuleCharacterSet(int32_t characterSet) { return characterSet == CVN_SAMPLE_CHARSET; }

// Has to be called before the "Callback" routine or the "config" filter, which both fail without a
// callback.
EXPORT bool SetCVNModuleCallbackFunction(uintptr_t instance, TCVNModuleCallbackFunction moduleCallback) {
  gInstance = instance;
  gCallback = moduleCallback;
  return true;
}
#endif

// The caller owns the session from here on and must give the handle to CloseCVNModule to free it.
EXPORT bool OpenCVNModule(CVNModuleHandle* moduleHandle) {
  *moduleHandle = reinterpret_cast<CVNModuleHandle>(new Session);
  return true;
}

EXPORT bool CloseCVNModule(CVNModuleHandle moduleHandle) {
  // Frees the session along with any result not yet fetched, so the handle must not be used again.
  delete &S(moduleHandle);
  return true;
}

EXPORT bool GetCVNModuleErrorMsg(CVNModuleHandle moduleHandle, Char* errorMsg, int32_t* errorMsgLength) {
  return GiveText(S(moduleHandle).Error, errorMsg, errorMsgLength);
}

// Routines: "Sum" adds its INTEGER inputs into every output; "LastSize" gives
// the byte size of the parameter data of the call before; "NoOutput" returns
// no output data; "Callback" reports status and progress and returns the
// configuration folder; "Fail" fails.
EXPORT bool CallCVNRoutine(CVNModuleHandle moduleHandle, const Char* routineName, const void* paramData,
                           int32_t paramDataSize) {
  Session& s = S(moduleHandle);
  // Saved before it is overwritten, as "LastSize" reports the call before this one. The new size
  // is stored before the data is parsed, so a call with bad data counts as well.
  const int32_t previousSize = s.LastParamSize;
  s.LastParamSize = paramDataSize;
  std::vector<Param> params;
  if (!ReadParams(paramData, paramDataSize, params)) return Fail(moduleHandle, "Bad parameter data");
  // Cleared once the parameters are known to be readable, so a routine that fails further down
  // leaves no output of an earlier call behind.
  s.OutputParams.clear();
  Writer out;
  if (Equals(routineName, "Sum") || Equals(routineName, "LastSize")) {
    // With inputs 2 and 3 and an in/out parameter of 4, every output becomes 9. Nulls and
    // parameters that are not integers add nothing.
    int32_t sum = 0;
    for (const Param& p : params)
      if (!IsOutput(p) || p.Kind == 3) sum += p.DataType == kInteger && !p.Null ? p.Integer : 0;
    if (Equals(routineName, "LastSize")) sum = previousSize;
    // Works on copies and writes values only, without names or types, so the caller has to match
    // them to its outputs by their order.
    for (Param p : params) {
      if (!IsOutput(p)) continue;
      p.Null = false;
      p.Integer = sum;
      out.Value(p);
    }
  } else if (Equals(routineName, "Callback")) {
    Text status = T("Working");
    int32_t statusSize = 0;
    if (gCallback == nullptr || !gCallback(gInstance, CVN_CALLBACK_STATUS_MESSAGE,
                                           reinterpret_cast<uintptr_t>(status.c_str()), &statusSize))
      return Fail(moduleHandle, "Status callback failed");
    // The callback answers through the pointer that otherwise carries a size, and the routine
    // passes that answer on in its integer outputs.
    int32_t goOn = 0;
    if (!gCallback(gInstance, CVN_CALLBACK_PROGRESS, 50, &goOn)) return Fail(moduleHandle, "Progress failed");
    Text path;
    if (!AskText(CVN_CALLBACK_CONFIG_PATH, path)) return Fail(moduleHandle, "Path callback failed");
    for (Param p : params) {
      if (!IsOutput(p)) continue;
      p.Null = false;
      if (p.DataType == kChar)
        p.String = path;
      else
        p.Integer = goOn;
      out.Value(p);
    }
  } else if (Equals(routineName, "NoOutput")) {
  } else {
    // Reached by "Fail" and by any other name not handled above.
    return Fail(moduleHandle, "Routine failed on purpose");
  }
  // "NoOutput" arrives here with nothing written, so GetCVNOutputParams then reports a size of 0.
  s.OutputParams = out.Bytes;
  return true;
}

EXPORT bool GetCVNOutputParams(CVNModuleHandle moduleHandle, void* paramData, int32_t* paramDataSize) {
  return GiveData(S(moduleHandle).OutputParams, paramData, paramDataSize);
}

// Filters: "upper" upper-cases ASCII letters, "hex" gives the code units it
// received in hexadecimal, "empty" gives nothing, "config" the configuration
// folder (through the callback), "liar" reports a wrong length on the second
// call; any other type fails.
EXPORT bool CallCVNTextFilter(CVNModuleHandle moduleHandle, const Char* typeName, const Char* textData,
                              int32_t textLength) {
  // Without a session there is nowhere to store an error message, so this returns a plain false.
  if (moduleHandle == 0) return false;
  Session& s = S(moduleHandle);
  const Text text = FromBuffer(textData);
  // The text is read up to its first null, so one with a null inside comes out shorter than the
  // stated length and is refused.
  if (static_cast<int32_t>(text.size()) != textLength)
    return Fail(moduleHandle, "Length does not match the text");
  // Ends the effect of an earlier "liar" call on the same handle.
  s.LieAboutLength = false;
  if (Equals(typeName, "upper")) {
    s.Output = text;
    for (Char& c : s.Output)
      if (c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
  } else if (Equals(typeName, "hex")) {
    s.Output = Hex(text);
  } else if (Equals(typeName, "empty")) {
    s.Output.clear();
  } else if (Equals(typeName, "config")) {
    if (!AskText(CVN_CALLBACK_CONFIG_PATH, s.Output)) return Fail(moduleHandle, "Path callback failed");
  } else if (Equals(typeName, "liar")) {
    s.Output = text;
    s.LieAboutLength = true;
  } else {
    return Fail(moduleHandle, "Unknown filter type");
  }
  return true;
}

EXPORT bool GetCVNOutputText(CVNModuleHandle moduleHandle, Char* textData, int32_t* textLength) {
  Session& s = S(moduleHandle);
  const bool ok = GiveText(s.Output, textData, textLength);
  // The length query stays honest and the text is copied in full; only the length reported along
  // with the text is wrong.
  if (textData != nullptr && s.LieAboutLength) *textLength = 100000;
  return ok;
}

// Words are runs of non-blanks; position is the 0-based unit index to go on
// from. Search words come upper-cased; a word "huge" reports a length far past
// the buffer.
EXPORT bool CallCVNWordGenerator(CVNModuleHandle, int32_t, const Char* textData, int32_t textLength,
                                 Char* wordData, int32_t wordLength, int32_t* resultWordLength,
                                 int32_t* position, bool searchWords) {
  // No state is kept between calls: the caller passes the position back in. In " one two",
  // position 0 yields "one" and position 4, the next call "two" and position 8, and a third call
  // yields length 0, which marks the end.
  int32_t p = *position;
  while (p < textLength && textData[p] == ' ') ++p;
  int32_t start = p;
  while (p < textLength && textData[p] != ' ') ++p;
  const int32_t length = p - start;
  // A word longer than the buffer is cut, but the position still moves past all of it, so the rest
  // does not come back as a word of its own. No terminator is written; the result length tells
  // where the word ends.
  const int32_t copied = length < wordLength ? length : wordLength;
  for (int32_t i = 0; i < copied; ++i) {
    Char c = textData[start + i];
    if (searchWords && c >= 'a' && c <= 'z') c = static_cast<Char>(c - 'a' + 'A');
    wordData[i] = c;
  }
  *resultWordLength = Text(textData + start, static_cast<size_t>(length)) == T("huge") ? 5000 : copied;
  *position = p;
  return true;
}

// ---- Migrator --------------------------------------------------------------------

EXPORT bool GetCVNParams(CVNModuleHandle moduleHandle, void* paramData, int32_t* paramDataSize) {
  Session& s = S(moduleHandle);
#if CVN_SAMPLE_MINIMAL
  // Until parameters are set, this build answers with zero bytes, which is not even an empty list
  // with its count.
  static const std::vector<uint8_t> none;
  return GiveData(s.ParamsSet ? s.Params : none, paramData, paramDataSize);
#else
  // The defaults are rebuilt on each call until parameters are set. They come out the same every
  // time, so the size from the first call fits the data of the second.
  if (!s.ParamsSet) s.Params = ParamList({CharParam("Host", T("localhost")), IntParam("Port", 5432)});
  return GiveData(s.Params, paramData, paramDataSize);
#endif
}

EXPORT bool SetCVNParams(CVNModuleHandle moduleHandle, const void* paramData, int32_t paramDataSize) {
  Session& s = S(moduleHandle);
  // Parsed only to check the data and to look for "Garble"; the bytes are what gets stored. If the
  // check fails, the earlier parameters stay in force.
  std::vector<Param> params;
  if (!ReadParams(paramData, paramDataSize, params)) return Fail(moduleHandle, "Bad parameter data");
  const auto* bytes = static_cast<const uint8_t*>(paramData);
  s.Params.assign(bytes, bytes + paramDataSize);
  // A parameter named "Garble" makes the next GetCVNParams answer with bytes
  // that are no parameter list.
  for (const Param& p : params)
    if (p.Name == T("Garble")) s.Params = GarbledParamList();
  s.ParamsSet = true;
  return true;
}

#if !CVN_SAMPLE_MINIMAL
EXPORT bool GetCVNObjectNames(CVNModuleHandle, Char* objectNames, int32_t* objectNamesLength) {
  // Names are separated by commas, and the one with a space in it is quoted. "Bad" is listed so
  // that its statement is asked for.
  return GiveText(T("Customers,\"Order Lines\",Bad"), objectNames, objectNamesLength);
}

// "Bad" answers with a statement that drops another table.
EXPORT bool GetCVNCreateObjectStatement(CVNModuleHandle, const Char* objectName, const Char* objectType,
                                        bool postCreate, Char* statement, int32_t* statementLength) {
  const Text name = FromBuffer(objectName);
  Text text;
  // Tested before postCreate, so "Bad" gives the same statement in both phases. For other names
  // the first phase creates the object with an ID column, and the second builds the index on that
  // column.
  if (name == T("Bad"))
    text = T("DROP TABLE \"Customers\"");
  else if (postCreate)
    text = T("CREATE INDEX \"ByID\" ON \"") + name + T("\" (\"ID\")");
  else
    text = T("CREATE ") + FromBuffer(objectType) + T(" \"") + name + T("\" (\"ID\" INTEGER)");
  return GiveText(text, statement, statementLength);
}
#endif

EXPORT bool GetCVNTableNames(CVNModuleHandle, Char* tableNames, int32_t* tableNamesLength) {
  return GiveText(T("Customers,Orders"), tableNames, tableNamesLength);
}

EXPORT bool GetCVNCreateTableStatement(CVNModuleHandle, const Char* tableName, Char* statement,
                                       int32_t* statementLength) {
#if CVN_SAMPLE_RICH
  // The generated column derives from Name, while the rows from GetCVNInsertStatement supply a
  // value for it and a null for the column with the default.
  return GiveText(T("CREATE TABLE \"") + FromBuffer(tableName) +
                      T("\" (\"ID\" INTEGER, \"Name\" VARCHAR(30) DEFAULT 'none', "
                        "\"Code\" VARCHAR(40) GENERATED ALWAYS AS 'C' || \"Name\")"),
                  statement, statementLength);
#else
  return GiveText(
      T("CREATE TABLE \"") + FromBuffer(tableName) + T("\" (\"ID\" INTEGER, \"Name\" VARCHAR(30))"),
      statement, statementLength);
#endif
}

// Ignores the table, so each one gets an index of the same name.
EXPORT bool GetCVNIndexNames(CVNModuleHandle, const Char*, Char* indexNames, int32_t* indexNamesLength) {
  return GiveText(T("ByName"), indexNames, indexNamesLength);
}

EXPORT bool GetCVNCreateIndexStatement(CVNModuleHandle, const Char* tableName, const Char* indexName,
                                       Char* statement, int32_t* statementLength) {
  // Indexes the Name column, which both variants of the table statement define.
  return GiveText(T("CREATE INDEX \"") + FromBuffer(indexName) + T("\" ON \"") + FromBuffer(tableName) +
                      T("\" (\"Name\")"),
                  statement, statementLength);
}

EXPORT bool GetCVNTriggerNames(CVNModuleHandle, const Char*, Char* triggerNames,
                               int32_t* triggerNamesLength) {
  // An empty list is a success with length 0, unlike the statement function below, which fails
  // because there is no trigger to describe.
  return GiveText(Text(), triggerNames, triggerNamesLength);
}

EXPORT bool GetCVNCreateTriggerStatement(CVNModuleHandle moduleHandle, const Char*, const Char*, Char*,
                                         int32_t*) {
  return Fail(moduleHandle, "The source has no triggers");
}

EXPORT bool GetCVNViewNames(CVNModuleHandle, Char* viewNames, int32_t* viewNamesLength) {
  return GiveText(T("Recent"), viewNames, viewNamesLength);
}

EXPORT bool GetCVNCreateViewStatement(CVNModuleHandle, const Char* viewName, Char* statement,
                                      int32_t* statementLength) {
  // Selects from Orders, one of the names GetCVNTableNames gives, so that table has to exist
  // before the view can be used.
  return GiveText(T("CREATE VIEW \"") + FromBuffer(viewName) + T("\" AS SELECT * FROM \"Orders\""), statement,
                  statementLength);
}

EXPORT bool GetCVNFunctionNames(CVNModuleHandle, Char* functionNames, int32_t* functionNamesLength) {
  return GiveText(Text(), functionNames, functionNamesLength);
}

EXPORT bool GetCVNCreateFunctionStatement(CVNModuleHandle moduleHandle, const Char*, Char*, int32_t*) {
  return Fail(moduleHandle, "The source has no functions");
}

EXPORT bool GetCVNProcedureNames(CVNModuleHandle, Char* procedureNames, int32_t* procedureNamesLength) {
  return GiveText(T("Cleanup"), procedureNames, procedureNamesLength);
}

EXPORT bool GetCVNCreateProcedureStatement(CVNModuleHandle, const Char* procedureName, Char* statement,
                                           int32_t* statementLength) {
  return GiveText(T("CREATE PROCEDURE \"") + FromBuffer(procedureName) + T("\"()\r\nBEGIN\r\nEND"), statement,
                  statementLength);
}

// Gives the same count for every table, and a caller is expected to fetch that many rows one by
// one.
EXPORT bool GetCVNRowsToInsert(CVNModuleHandle, const Char*, int32_t* rowsToInsert) {
  *rowsToInsert = 2;
  return true;
}

EXPORT bool GetCVNInsertStatement(CVNModuleHandle moduleHandle, const Char* tableName, Char* statement,
                                  int32_t* statementLength) {
  Session& s = S(moduleHandle);
  // Only the length query moves to the next row, so the call that fetches the text builds the same
  // row that was measured. With two rows per table, the first table gets rows 1 and 2 and the next
  // one 3 and 4.
  if (statement == nullptr) ++s.InsertRow;
  const Text row = T(std::to_string(s.InsertRow).c_str());
#if CVN_SAMPLE_RICH
  // No name (the default would give one) and a code of the source's own.
  return GiveText(T("INSERT INTO \"") + FromBuffer(tableName) + T("\" VALUES (") + row + T(", NULL, 'Kept") +
                      row + T("')"),
                  statement, statementLength);
#else
  return GiveText(
      T("INSERT INTO \"") + FromBuffer(tableName) + T("\" VALUES (") + row + T(", 'Name") + row + T("')"),
      statement, statementLength);
#endif
}

#if !CVN_SAMPLE_MINIMAL
EXPORT bool GetCVNInsertParameterStatement(CVNModuleHandle, const Char* tableName, Char* statement,
                                           int32_t* statementLength) {
  // The two placeholders stand for ID and Name, in the order in which GetCVNInsertParameters lists
  // them.
  return GiveText(T("INSERT INTO \"") + FromBuffer(tableName) + T("\" VALUES (?, ?)"), statement,
                  statementLength);
}

// The table "Garbled" gets bytes that are no parameter list.
EXPORT bool GetCVNInsertParameters(CVNModuleHandle moduleHandle, const Char* tableName, void* paramData,
                                   int32_t* paramDataSize) {
  // Answered before the row counter is touched, so garbled answers use up no row number.
  if (Equals(tableName, "Garbled")) return GiveData(GarbledParamList(), paramData, paramDataSize);
  Session& s = S(moduleHandle);
  // Steps on the size query only, as in GetCVNInsertStatement, so size and data belong to the same
  // row.
  if (paramData == nullptr) ++s.InsertRow;
  const Text name = T(("Name" + std::to_string(s.InsertRow)).c_str());
  return GiveData(ParamList({IntParam("ID", s.InsertRow), CharParam("Name", name)}), paramData,
                  paramDataSize);
}
#endif
