#pragma once
// What the schema objects of a database catalog, and the SQL they hold, need of
// the configuration root that owns every catalog: the configuration's one
// parser, validater and builder, the collations and the names of collation values, the databases
// (whose catalogs compiled SQL may read, announced through the catalog events
// of the configuration services), and the word generators and text filters
// that text indexes use. The configuration root implements it beside its other
// root interfaces; tests use a small root of their own. One session's tree:
// threads do not share it.

#include <cstdint>
#include <string_view>

#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNConfigObject;
class TCVNDatabaseContainer;
class TCVNExprBuilder;
class TCVNExprParser;
class TCVNExprValidater;

class TCVNCatalogHost {
 public:
  virtual ~TCVNCatalogHost() = default;

  // The single shared compiler services; null while the root has none.
  virtual TCVNExprParser* Parser() = 0;
  virtual TCVNExprValidater* Validater() = 0;
  virtual TCVNExprBuilder* Builder() = 0;

  // The collation name that SQL text and information tables show for a
  // collation value (locale and flag bits); empty when the root names none.
  virtual TCVNString GetInformationCollationName(int32_t collation) = 0;
  // The configuration's collation of that name (ignoring case, without the
  // "_CI", "_AI", "_KI" and "_WI" suffixes), whose ID is its collation value;
  // 401 "The collation <name> does not exist" when there is none.
  virtual TCVNConfigObject& FindCollation(std::u16string_view collationName) = 0;

  // The database of that name (ignoring case); 401 "The database <name> does
  // not exist" when there is none.
  virtual TCVNDatabaseContainer& FindDatabase(std::u16string_view databaseName) = 0;

  // Word generators by ID or by name (ignoring case), null when missing; the
  // built-in "Default" generator (a system object), null when the root has none.
  virtual TCVNConfigObject* FindWordGenerator(int32_t generatorID) = 0;
  virtual TCVNConfigObject* FindWordGenerator(std::u16string_view generatorName) = 0;
  virtual TCVNConfigObject* DefaultWordGenerator() = 0;
  // The next word of text from the 1-based position on through a generator's
  // module (position advanced past what was read); empty at the end.
  virtual TCVNString GetNextTextIndexWord(TCVNConfigObject& generator, int32_t collation,
                                          std::u16string_view text, bool searchWords, int32_t& position) = 0;
  // Filters text through the first text filter whose type equals filterType
  // (ignoring case); false, and filtered untouched, when there is none.
  virtual bool FilterText(int32_t collation, std::u16string_view filterType, std::u16string_view text,
                          TCVNString& filtered) = 0;
};

// The catalog host of an object's configuration; null when the object has no
// configuration (an object not yet in a tree). Requires: a root that
// implements it (std::logic_error otherwise, a wiring mistake).
TCVNCatalogHost* CatalogHost(const TCVNConfigObject& object);

}  // namespace cvn
