#pragma once
// The contract between the engine and an external module library: the exported
// entry points a library offers, their C signatures, and the callback the
// engine hands to it. Library authors include this header; the engine resolves
// the entries by name with dlsym.
//
// Every entry returns true for success and false for failure; after a failure
// the engine asks GetCVNModuleErrorMsg for the reason. Text parameters are
// null-terminated strings in the configuration's character set: 8-bit bytes
// (CVNModuleAnsiChar) in an ANSI configuration, UTF-16 units
// (CVNModuleUnicodeChar) in a Unicode one. One exported name serves both forms;
// a library is built for one of them and says which through
// ValidateCVNModuleCharacterSet. Lengths count characters of that form, or
// bytes for parameter data.
//
// Two-call form (every entry that returns text or data): the engine first
// passes a null buffer and a length variable, and the library sets the length
// it needs; the engine then passes a buffer of exactly that many characters
// (plus room for a terminating null) or bytes, and the library fills it. The
// library must not rely on the variable's value on entry.
//
// Parameter data is the stream form of the engine's parameter lists: a 32-bit
// count, then per parameter its kind, name, data type, sub-type, length,
// scale and collation, then the value; the output form of a routine call holds
// only the values of the output parameters, in list order.
//
// These numbers are part of the contract and must not change.

#include <cstdint>

// Kinds of module, in the order the engine asks a library about them.
inline constexpr int32_t CVN_MODULE_TYPE_NONE = 0;
inline constexpr int32_t CVN_MODULE_TYPE_ROUTINES = 100;
inline constexpr int32_t CVN_MODULE_TYPE_TEXT_FILTER = 200;
inline constexpr int32_t CVN_MODULE_TYPE_WORD_GENERATOR = 300;
inline constexpr int32_t CVN_MODULE_TYPE_MIGRATOR = 400;
// The type reported for a library that cannot be loaded.
inline constexpr int32_t CVN_MODULE_TYPE_NOT_LOADED = 10;

// Character sets of the strings that cross the boundary.
inline constexpr int32_t CVN_MODULE_CHARSET_ANSI = 0;
inline constexpr int32_t CVN_MODULE_CHARSET_UNICODE = 1;

// What a library may ask through the callback. Text answers use the two-call
// form with DataSize in bytes; progress passes its value in Data and gets
// DataSize 1 (go on) or 0 (stop); status and log messages pass a pointer to a
// null-terminated text in Data.
inline constexpr int32_t CVN_CALLBACK_CONFIG_PATH = 1;
inline constexpr int32_t CVN_CALLBACK_TEMP_PATH = 2;
inline constexpr int32_t CVN_CALLBACK_PROGRESS = 3;
inline constexpr int32_t CVN_CALLBACK_STATUS_MESSAGE = 4;
inline constexpr int32_t CVN_CALLBACK_LOG_MESSAGE = 5;

using CVNModuleAnsiChar = char;
using CVNModuleUnicodeChar = char16_t;
using CVNModuleHandle = uintptr_t;

extern "C" {

// The engine's callback: Instance is the value the engine passed to
// SetCVNModuleCallbackFunction.
typedef bool (*TCVNModuleCallbackFunction)(uintptr_t instance, int32_t callbackID, uintptr_t data,
                                           int32_t* dataSize);

typedef bool (*TValidateCVNModule)(int32_t typeOfModule);
typedef bool (*TValidateCVNModuleCharacterSet)(int32_t characterSet);
typedef bool (*TSetCVNModuleCallbackFunction)(uintptr_t instance, TCVNModuleCallbackFunction moduleCallback);
typedef bool (*TOpenCVNModule)(CVNModuleHandle* moduleHandle);
typedef bool (*TCloseCVNModule)(CVNModuleHandle moduleHandle);
typedef bool (*TGetCVNOutputParams)(CVNModuleHandle moduleHandle, void* paramData, int32_t* paramDataSize);
typedef bool (*TGetCVNParams)(CVNModuleHandle moduleHandle, void* paramData, int32_t* paramDataSize);
typedef bool (*TSetCVNParams)(CVNModuleHandle moduleHandle, const void* paramData, int32_t paramDataSize);

}  // extern "C"

// The entries that take or return text, for one character form (Char is
// CVNModuleAnsiChar or CVNModuleUnicodeChar).
template <typename Char>
struct TCVNModuleTextEntries {
  typedef bool (*GetErrorMsg)(CVNModuleHandle moduleHandle, Char* errorMsg, int32_t* errorMsgLength);
  typedef bool (*CallRoutine)(CVNModuleHandle moduleHandle, const Char* routineName, const void* paramData,
                              int32_t paramDataSize);
  typedef bool (*CallTextFilter)(CVNModuleHandle moduleHandle, const Char* typeName, const Char* textData,
                                 int32_t textLength);
  typedef bool (*GetOutputText)(CVNModuleHandle moduleHandle, Char* textData, int32_t* textLength);
  typedef bool (*CallWordGenerator)(CVNModuleHandle moduleHandle, int32_t collation, const Char* textData,
                                    int32_t textLength, Char* wordData, int32_t wordLength,
                                    int32_t* resultWordLength, int32_t* position, bool searchWords);
  // GetCVNObjectNames, GetCVNTableNames, GetCVNViewNames, GetCVNFunctionNames,
  // GetCVNProcedureNames: comma text of names.
  typedef bool (*GetNames)(CVNModuleHandle moduleHandle, Char* names, int32_t* namesLength);
  // GetCVNIndexNames, GetCVNTriggerNames, GetCVNCreateTableStatement,
  // GetCVNCreateViewStatement, GetCVNCreateFunctionStatement,
  // GetCVNCreateProcedureStatement, GetCVNInsertStatement,
  // GetCVNInsertParameterStatement: one text for one named object.
  typedef bool (*GetTextFor)(CVNModuleHandle moduleHandle, const Char* name, Char* text, int32_t* textLength);
  // GetCVNCreateIndexStatement, GetCVNCreateTriggerStatement: the statement of
  // a named index or trigger of a named table.
  typedef bool (*GetTextForPair)(CVNModuleHandle moduleHandle, const Char* tableName, const Char* name,
                                 Char* text, int32_t* textLength);
  typedef bool (*GetCreateObjectStatement)(CVNModuleHandle moduleHandle, const Char* objectName,
                                           const Char* objectType, bool postCreate, Char* statement,
                                           int32_t* statementLength);
  typedef bool (*GetRowsToInsert)(CVNModuleHandle moduleHandle, const Char* tableName, int32_t* rowsToInsert);
  typedef bool (*GetInsertParameters)(CVNModuleHandle moduleHandle, const Char* tableName, void* paramData,
                                      int32_t* paramDataSize);
};
