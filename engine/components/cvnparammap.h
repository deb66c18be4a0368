#pragma once
// The seam between the components' parameters (cvnparams.h) and the engine's
// parameter values (engine/foundation/value/cvnparam.h): the field type of an
// engine data type and back, the kinds, and the routines that copy parameter
// lists both ways. Lists pair their entries by position, index 0 with index
// 0; a routine that walks both stops at the shorter list. Values cross as
// variants (TCVNValue::AsVariant and SetAsVariant).

#include <cstdint>

#include "engine/components/cvnparams.h"
#include "engine/foundation/value/cvnparam.h"

namespace cvn {

// The engine data type of a field type; 0 for a field type without one.
int32_t DataTypeFromFieldType(TCVNFieldType fieldType) noexcept;
// The engine sub-type of a field type (130 fixed, 140 GUID, 150 character
// large object); 0 for the others.
int32_t SubTypeFromFieldType(TCVNFieldType fieldType) noexcept;
// The kind of an engine parameter kind: 1 to 4 keep their number, anything
// else is unknown.
TCVNParamKind ParamTypeFromEngine(int32_t paramType) noexcept;
// The engine parameter kind of a kind: its number, 0 for unknown.
int32_t ParamTypeToEngine(TCVNParamKind paramType) noexcept;

// The field type of a statement's, script's or stored procedure's parameter
// that takes the value: fixed text and character large objects follow the
// value's character set, and a GUID is one only in an ANSI engine.
TCVNFieldType ParamFieldTypeFromValue(const TCVNParamValue& value) noexcept;
// The field type of a server procedure's parameter that takes the value:
// fixed text, GUID and character large object alike in both character sets.
TCVNFieldType ServerParamFieldTypeFromValue(const TCVNParamValue& value) noexcept;

// Types the parameter for the value: field type as ParamFieldTypeFromValue
// (written only when it differs), size the value's scale for a decimal,
// otherwise 0.
void SetParamDataType(TCVNParam& param, const TCVNParamValue& value);

// Empties params, then adds one parameter per value with the server
// procedure's field type, the value's name, kind and value.
void CreateParamsFromValues(TCVNParams& params, const TCVNParamValues& values);
// Empties values, then adds one value per parameter with its name, kind,
// data type and sub-type, the size as scale of a decimal or as length of any
// other type, and its value.
void CreateValuesFromParams(const TCVNParams& params, TCVNParamValues& values);
// Types the parameter at each value's position (SetParamDataType), adding a
// parameter of the value's name and kind where params has none. Values are
// not copied.
void UpdateParamsFromValues(TCVNParams& params, const TCVNParamValues& values);
// Sets every value null; then at each position of both lists the value takes
// the parameter's name, its types when the value has no data type yet, and
// the parameter's value for an input or input/output parameter.
void AssignParamsToValues(const TCVNParams& params, TCVNParamValues& values);
// At each position of both lists whose parameter is an output, input/output
// or result parameter, the parameter takes the value's value.
void AssignValuesToParams(TCVNParams& params, const TCVNParamValues& values);
// At each position of both lists whose parameter is an output, input/output
// or result parameter, the value takes the parameter's value.
void AssignOutputParamsToValues(const TCVNParams& params, TCVNParamValues& values);
// Every parameter of unknown kind becomes an input parameter.
void DefaultParamTypes(TCVNParams& params) noexcept;

}  // namespace cvn
