// Configuration statements: CREATE, ALTER, DROP and RENAME of databases,
// users, roles, external modules, text filters, word generators, migrators,
// scheduled jobs and stores; GRANT and REVOKE; ENABLE and DISABLE; the SET
// statements of a database's stores and settings; DISCONNECT, REMOVE and
// RESET of server sessions.

#include <array>
#include <string_view>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/parse/cvnparsestmt.h"

namespace cvn {

namespace {

// A configuration object kind: its keyword (two words for TEXT FILTER and
// WORD GENERATOR), its TokenID, the slots of its CREATE and ALTER root and
// the reader of its names.
struct TConfigKind {
  // The first word alone selects the kind. The second is empty for kinds named by a single word.
  std::u16string_view first;
  std::u16string_view second;
  int32_t kind;
  int32_t slotCount;
  // Called as this->*kind->readName, which binds as this->*(kind->readName). It lets DROP and
  // RENAME read the name of any kind without a switch.
  TCVNExprTokenPtr (TCVNSQLParser::*readName)();
};

// The first words are all different, so the order of the entries does not matter. Word generators
// and migrators share one slot layout. DROP and RENAME roots have slot counts of their own and do
// not use the one given here.
constexpr std::array<TConfigKind, 9> kConfigKinds = {{
    {u"DATABASE", {}, CVN_OBJECT_DATABASE, CVN_DATABASE_SLOT_COUNT, &TCVNSQLParser::ParseDatabaseName},
    {u"USER", {}, CVN_OBJECT_USER, CVN_USER_SLOT_COUNT, &TCVNSQLParser::ParseUserName},
    {u"ROLE", {}, CVN_OBJECT_ROLE, CVN_ROLE_SLOT_COUNT, &TCVNSQLParser::ParseRoleName},
    {u"JOB", {}, CVN_OBJECT_JOB, CVN_JOB_SLOT_COUNT, &TCVNSQLParser::ParseJobName},
    {u"MODULE", {}, CVN_OBJECT_MODULE, CVN_MODULE_SLOT_COUNT, &TCVNSQLParser::ParseModuleName},
    {u"TEXT", u"FILTER", CVN_OBJECT_TEXTFILTER, CVN_TEXTFILTER_SLOT_COUNT,
     &TCVNSQLParser::ParseTextFilterName},
    {u"WORD", u"GENERATOR", CVN_OBJECT_WORDGENERATOR, CVN_MODULEOBJECT_SLOT_COUNT,
     &TCVNSQLParser::ParseWordGeneratorName},
    {u"MIGRATOR", {}, CVN_OBJECT_MIGRATOR, CVN_MODULEOBJECT_SLOT_COUNT, &TCVNSQLParser::ParseMigratorName},
    {u"STORE", {}, CVN_OBJECT_STORE, CVN_STORE_SLOT_COUNT, &TCVNSQLParser::ParseStoreName},
}};

// The kind whose (first) keyword is the current word, or nullptr.
const TConfigKind* FindConfigKind(const TCVNSQLParser& parser) {
  // Nothing is consumed here, so on nullptr the caller can still try the word as something else.
  // The second word is not looked at: TEXT without FILTER is found here and then fails at the
  // caller's RequireKeyword.
  for (const TConfigKind& kind : kConfigKinds)
    if (parser.IsKeyword(kind.first)) return &kind;
  return nullptr;
}

// The words that open the privilege form of GRANT and REVOKE.
constexpr std::array<std::u16string_view, 12> kPrivilegeFormWords = {
    u"ALL",   u"SELECT", u"INSERT",   u"UPDATE", u"DELETE",  u"CREATE",
    u"ALTER", u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"};

// Ordinals of MONTHLY ON ... day, "1" to "5".
constexpr std::array<std::u16string_view, CVN_WEEKINMONTH_LAST> kOrdinalWords = {
    u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};

}  // namespace

// No data type is set on the constant, which sets it apart from constants that get one, such as
// the ordinal in ParseJobSchedule.
TCVNExprTokenPtr TCVNStatementParser::UntypedTrue() {
  TCVNExprTokenPtr constant = NewToken(ttCONST);
  constant->SetTokenConstant(u"TRUE");
  return constant;
}

// The first word decides and the others are then compulsory: for KEEP CONTENTS, a KEEP without
// CONTENTS is an error, while any other word gives nullptr and is left unread. The list must hold
// at least one word, as its first is read unconditionally.
TCVNExprTokenPtr TCVNStatementParser::ParseOptionalMarker(std::initializer_list<std::u16string_view> words) {
  if (!IsKeyword(*words.begin())) return nullptr;
  TCVNExprTokenPtr marker = NewMarker();
  for (std::u16string_view word : words) RequireKeyword(word);
  return marker;
}

// ---- CREATE, ALTER, DROP and RENAME of configuration objects ------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseConfigObject(TCVNTokenOperator op, TCVNParseOptions options) {
  // A nullptr result means that the current word names no configuration object and that nothing
  // was consumed, so the caller can go on to other kinds of object.
  const TConfigKind* kind = FindConfigKind(*this);
  if (kind == nullptr) return nullptr;
  TCVNExprTokenPtr root = NewStatement(op, kind->kind, kind->slotCount);
  NextToken();
  if (!kind->second.empty()) RequireKeyword(kind->second);
  // ALTER takes the same path as CREATE apart from text filters, word generators and migrators,
  // where the clauses fixed at creation are read for CREATE alone.
  const bool create = op == toCREATE;
  switch (kind->kind) {
    case CVN_OBJECT_DATABASE:
      ParseDatabaseDefinition(*root);
      break;
    case CVN_OBJECT_USER:
      // The password is required in ALTER USER too.
      root->SetArgument(CVN_STMT_NAME, ParseUserName());
      RequireKeyword(u"PASSWORD");
      root->SetArgument(CVN_USER_PASSWORD, ParsePlainFactor());
      // Optional clauses are tried once each in this order. Written the other way round,
      // ATTRIBUTES would be read and the DESCRIPTION after it would stay unread for the caller to
      // meet.
      root->SetArgument(CVN_USER_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
      root->SetArgument(CVN_USER_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
      break;
    case CVN_OBJECT_ROLE:
      root->SetArgument(CVN_STMT_NAME, ParseRoleName());
      root->SetArgument(CVN_ROLE_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
      root->SetArgument(CVN_ROLE_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
      break;
    case CVN_OBJECT_MODULE:
      root->SetArgument(CVN_STMT_NAME, ParseModuleName());
      RequireKeyword(u"PATH");
      root->SetArgument(CVN_MODULE_PATH, ParsePlainFactor());
      root->SetArgument(CVN_MODULE_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
      break;
    case CVN_OBJECT_TEXTFILTER:
      // ALTER changes the description only.
      root->SetArgument(CVN_STMT_NAME, ParseTextFilterName());
      if (create) {
        RequireKeyword(u"TYPE");
        root->SetArgument(CVN_TEXTFILTER_TYPE, ParsePlainFactor());
        RequireKeyword(u"MODULE");
        root->SetArgument(CVN_TEXTFILTER_MODULE, ParseModuleName());
      }
      root->SetArgument(CVN_TEXTFILTER_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
      break;
    case CVN_OBJECT_WORDGENERATOR:
    case CVN_OBJECT_MIGRATOR:
      // Both kinds have the same clauses and slots, so the name reader, the one thing that
      // differs, comes from the table.
      root->SetArgument(CVN_STMT_NAME, (this->*kind->readName)());
      // For ALTER the module slot stays empty and the description is all that can be given.
      if (create) {
        RequireKeyword(u"MODULE");
        root->SetArgument(CVN_MODULEOBJECT_MODULE, ParseModuleName());
      }
      root->SetArgument(CVN_MODULEOBJECT_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
      break;
    case CVN_OBJECT_JOB:
      ParseJobDefinition(*root, options);
      break;
    // Stores are the one kind in the table without a case of their own. A kind added to the table
    // needs its case here, or its statement would be read as a store definition.
    default:
      ParseStoreDefinition(*root);
      break;
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDropConfigObject() {
  const TConfigKind* kind = FindConfigKind(*this);
  // As in ParseConfigObject, nothing has been consumed when this returns nullptr.
  if (kind == nullptr) return nullptr;
  // Databases and stores may keep their files.
  const bool keep = kind->kind == CVN_OBJECT_DATABASE || kind->kind == CVN_OBJECT_STORE;
  // The root gets the slot for KEEP CONTENTS just for the two kinds that accept the words. For the
  // others that slot does not exist, which is why the clause below is guarded by the same flag.
  TCVNExprTokenPtr root =
      NewStatement(toDROP, kind->kind, keep ? CVN_DROP_KEEP_SLOT_COUNT : CVN_DROP_SLOT_COUNT);
  NextToken();
  if (!kind->second.empty()) RequireKeyword(kind->second);
  root->SetArgument(CVN_STMT_NAME, (this->*kind->readName)());
  if (keep) root->SetArgument(CVN_DROP_KEEPCONTENTS, ParseOptionalMarker({u"KEEP", u"CONTENTS"}));
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseRenameConfigObject() {
  // FILE is not in the table of kinds and has its own operator and slots, because a file is named
  // together with the store that holds it. It is therefore tested before the table is searched.
  if (IsKeyword(u"FILE")) {
    // RENAME FILE file-name IN STORE store-name TO file-name
    TCVNExprTokenPtr root = NewStatement(toRENAMEFILE, 0, CVN_RENAMEFILE_SLOT_COUNT);
    NextToken();
    root->SetArgument(CVN_FILESTMT_FILE, ParseFileName());
    RequireWords({u"IN", u"STORE"});
    root->SetArgument(CVN_FILESTMT_STORE, ParseStoreName());
    RequireKeyword(u"TO");
    root->SetArgument(CVN_RENAMEFILE_NEW, ParseFileName());
    return root;
  }
  const TConfigKind* kind = FindConfigKind(*this);
  if (kind == nullptr) return nullptr;
  TCVNExprTokenPtr root = NewStatement(toRENAME, kind->kind, CVN_RENAME_SLOT_COUNT);
  NextToken();
  if (!kind->second.empty()) RequireKeyword(kind->second);
  root->SetArgument(CVN_STMT_NAME, (this->*kind->readName)());
  RequireKeyword(u"TO");
  // The new name goes through the same reader as the old one, so both follow the same naming
  // rules, as in RENAME ROLE a TO b.
  root->SetArgument(CVN_RENAME_NEW, (this->*kind->readName)());
  return root;
}

void TCVNStatementParser::ParseDatabaseDefinition(TCVNExprToken& root) {
  root.SetArgument(CVN_STMT_NAME, ParseDatabaseName());
  // One of the two forms is required. IN MEMORY fills no slot: an empty CVN_DATABASE_PATH is what
  // marks a database in memory.
  if (AcceptKeyword(u"PATH")) {
    root.SetArgument(CVN_DATABASE_PATH, ParsePlainFactor());
  } else if (AcceptKeyword(u"IN")) {
    RequireKeyword(u"MEMORY");
  } else {
    ErrorExpectedItem(u"PATH, IN MEMORY");
  }
  if (IsKeyword(u"ENCRYPTED") || IsKeyword(u"UNENCRYPTED")) {
    // The constant must be built before NextToken, while the word that decides its value is still
    // current. With neither word the slot stays empty, which later code can tell apart from an
    // explicit UNENCRYPTED.
    TCVNExprTokenPtr encrypted = BooleanConstant(IsKeyword(u"ENCRYPTED"));
    NextToken();
    RequireKeyword(u"CATALOG");
    root.SetArgument(CVN_DATABASE_ENCRYPTED, std::move(encrypted));
  }
  root.SetArgument(CVN_DATABASE_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_DATABASE_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
}

// ---- Jobs -----------------------------------------------------------------------------------------

void TCVNStatementParser::ParseJobDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  // The name node is held back in a local variable: it becomes the job's routine node below and
  // moves into the root once its block has been read.
  TCVNExprTokenPtr job = ParseJobName();
  RequireWords({u"RUN", u"AS"});
  root.SetArgument(CVN_JOB_RUNAS, ParseUserName());
  RequireKeyword(u"FROM");
  root.SetArgument(CVN_JOB_FROMDATE, ParsePlainFactor());
  RequireKeyword(u"TO");
  root.SetArgument(CVN_JOB_TODATE, ParsePlainFactor());
  // The schedule stands between the date range and the time range, and its reader fills several
  // slots of the root directly.
  ParseJobSchedule(root);
  RequireKeyword(u"BETWEEN");
  root.SetArgument(CVN_JOB_STARTTIME, ParsePlainFactor());
  RequireKeyword(u"AND");
  root.SetArgument(CVN_JOB_ENDTIME, ParsePlainFactor());
  root.SetArgument(CVN_JOB_CATEGORY, ParseOptionalFactor(u"CATEGORY"));

  // The routine slots of a job: no parameters, then the block. The
  // configuration keeps the job's routine text and reads it back as a job.
  job->SetNumArguments(CVN_ROUTINE_SLOT_COUNT);
  // An empty clause stands for a parameter list without entries, so the slot is filled as it would
  // be for a routine with parameters.
  job->SetArgument(CVN_ROUTINE_PARAMS, NewToken(ttCLAUSE));
  // The heading is put together from the name instead of being cut from the source, because in the
  // source the user, dates, schedule and times stand between the name and the block. The kept text
  // is thus JOB, the quoted name, a line break and the block.
  TCVNString text = u"JOB " + QuoteIdentifier(job->Name()) + u"\r\n";
  // Marks where the block starts; PopLiteralText below takes the text from that mark. The two
  // calls must stay paired directly around the block, or the kept text would gain or lose clauses.
  PushLiteralPos();
  // The permission to change databases is added for the block alone and does not reach the clauses
  // around it.
  job->SetArgument(CVN_ROUTINE_BLOCK, ParseRoutineBlock(options + poAllowDatabaseUse));
  text += PopLiteralText();
  root.SetTokenConstant(std::move(text));
  // Moving the node empties the local pointer, so this has to come after the last use of job,
  // including its name in the heading.
  root.SetArgument(CVN_JOB_NAME, std::move(job));

  // These clauses follow the block in the source and so are not part of the routine text kept
  // above, whereas CATEGORY must stand before the block.
  root.SetArgument(CVN_JOB_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_JOB_VERSION, ParseOptionalFactor(u"VERSION"));
  root.SetArgument(CVN_JOB_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
}

// The kind of schedule becomes the TokenID of a clause node, while its operands (days, months,
// interval) go into slots of the root. A reader has to look at the kind first to know which of
// those slots can be filled.
void TCVNStatementParser::ParseJobSchedule(TCVNExprToken& root) {
  TCVNExprTokenPtr schedule = NewToken(ttCLAUSE);
  // For the hourly, daily, minute and hour schedules: without ON the days slot stays empty and no
  // restriction to certain days is recorded.
  auto optionalDays = [this, &root] {
    if (AcceptKeyword(u"ON")) root.SetArgument(CVN_JOB_DAYS, ParseDayList());
  };
  // The weekly schedules need their days, so here a missing ON is an error.
  auto requiredDays = [this, &root] {
    RequireKeyword(u"ON");
    root.SetArgument(CVN_JOB_DAYS, ParseDayList());
  };
  int32_t kind = CVN_SCHEDULE_ONCE;
  if (AcceptKeyword(u"ONCE")) {
    kind = CVN_SCHEDULE_ONCE;
  } else if (AcceptKeyword(u"HOURLY")) {
    kind = CVN_SCHEDULE_HOURLY;
    optionalDays();
  } else if (AcceptKeyword(u"DAILY")) {
    kind = CVN_SCHEDULE_DAILY;
    optionalDays();
  } else if (AcceptKeyword(u"WEEKLY")) {
    kind = CVN_SCHEDULE_WEEKLY;
    requiredDays();
  } else if (AcceptKeyword(u"MONTHLY")) {
    kind = CVN_SCHEDULE_MONTHLY;
    RequireKeyword(u"ON");
    // Two monthly forms that fill different slots: ON DAY with a number, or ON with a weekday that
    // may follow an ordinal, as in ON SECOND with a day name. The slot that is filled tells them
    // apart.
    if (AcceptKeyword(u"DAY")) {
      root.SetArgument(CVN_JOB_DAYOFMONTH, ParsePlainFactor());
    } else {
      // The ordinal ("1" FIRST to "5" LAST, empty without one) holds the day.
      TCVNExprTokenPtr ordinal = NewToken(ttCONST);
      ordinal->SetDataType(CVN_TYPE_INTEGER);
      // The ordinal is its place in the list plus one, written as a digit: THIRD has index 2 and
      // gives "3", LAST has index 4 and gives "5". If no word matches, nothing is consumed and the
      // constant stays empty.
      for (size_t i = 0; i < kOrdinalWords.size(); ++i) {
        if (AcceptKeyword(kOrdinalWords[i])) {
          ordinal->SetTokenConstant(TCVNString(1, static_cast<char16_t>(u'1' + i)));
          break;
        }
      }
      // The day hangs below the ordinal, so the node is needed even when no ordinal was written.
      ordinal->AddArgument(ParseDay());
      root.SetArgument(CVN_JOB_DAYINMONTH, std::move(ordinal));
    }
    // Both monthly forms must name their months.
    RequireKeyword(u"OF");
    root.SetArgument(CVN_JOB_MONTHS, ParseMonthList());
  } else if (AcceptKeyword(u"EVERY")) {
    // The interval comes before its unit, so it is stored first and the unit then selects the
    // kind: EVERY 15 MINUTES stores 15 and gives CVN_SCHEDULE_EVERYMINUTES.
    root.SetArgument(CVN_JOB_INTERVAL, ParsePlainFactor());
    if (AcceptKeyword(u"MINUTES")) {
      kind = CVN_SCHEDULE_EVERYMINUTES;
      optionalDays();
    } else if (AcceptKeyword(u"HOURS")) {
      kind = CVN_SCHEDULE_EVERYHOURS;
      optionalDays();
    } else if (AcceptKeyword(u"DAYS")) {
      // A schedule counted in days takes no ON list, so a following ON is left unread and meets
      // the BETWEEN that the job definition requires next.
      kind = CVN_SCHEDULE_EVERYDAYS;
    } else if (AcceptKeyword(u"WEEKS")) {
      kind = CVN_SCHEDULE_EVERYWEEKS;
      requiredDays();
    } else {
      ErrorExpectedItem(u"DAYS, WEEKS");
    }
  } else if (AcceptKeyword(u"AT")) {
    // This form has no operands, but the job definition still requires the BETWEEN times after it,
    // as for every other kind.
    kind = CVN_SCHEDULE_SERVERSTART;
    RequireWords({u"SERVER", u"START"});
  } else {
    ErrorExpectedItem(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
  schedule->SetTokenID(kind);
  root.SetArgument(CVN_JOB_SCHEDULE, std::move(schedule));
}

// ---- Stores ---------------------------------------------------------------------------------------

void TCVNStatementParser::ParseStoreDefinition(TCVNExprToken& root) {
  root.SetArgument(CVN_STMT_NAME, ParseStoreName());
  RequireKeyword(u"AS");
  // A local store has a path and none of the connection slots; a remote store has the connection
  // slots and no path.
  if (AcceptKeyword(u"LOCAL")) {
    RequireKeyword(u"PATH");
    root.SetArgument(CVN_STORE_PATH, ParsePlainFactor());
  } else if (AcceptKeyword(u"REMOTE")) {
    // One of ADDRESS and HOST is required, then one of PORT and SERVICE. No separate flag is kept:
    // the slot that was filled shows which form was written.
    if (AcceptKeyword(u"ADDRESS"))
      root.SetArgument(CVN_STORE_ADDRESS, ParsePlainFactor());
    else if (AcceptKeyword(u"HOST"))
      root.SetArgument(CVN_STORE_HOST, ParsePlainFactor());
    else
      ErrorExpectedItem(u"ADDRESS, HOST");
    if (AcceptKeyword(u"PORT"))
      root.SetArgument(CVN_STORE_PORT, ParsePlainFactor());
    else if (AcceptKeyword(u"SERVICE"))
      root.SetArgument(CVN_STORE_SERVICE, ParsePlainFactor());
    else
      ErrorExpectedItem(u"PORT, SERVICE");
    // From here to the remote store's name the clauses are compulsory and in fixed order; the ones
    // after it are optional.
    RequireKeyword(u"USER");
    root.SetArgument(CVN_STORE_USER, ParseUserName());
    RequireKeyword(u"PASSWORD");
    root.SetArgument(CVN_STORE_PASSWORD, ParsePlainFactor());
    RequireKeyword(u"STORE");
    root.SetArgument(CVN_STORE_REMOTESTORE, ParseStoreName());
    root.SetArgument(CVN_STORE_SIGNATURE, ParseOptionalFactor(u"SIGNATURE"));
    if (IsKeyword(u"ENCRYPTED")) {
      // The marker is made while ENCRYPTED is still the current word. ENCRYPTED by itself is
      // complete and leaves the password slot empty.
      root.SetArgument(CVN_STORE_ENCRYPTED, NewMarker());
      NextToken();
      if (AcceptKeyword(u"WITH")) {
        RequireKeyword(u"PASSWORD");
        root.SetArgument(CVN_STORE_ENCRYPTIONPASSWORD, ParsePlainFactor());
      }
    }
    // An encryption password may also stand without the word ENCRYPTED.
    if (root.Argument(CVN_STORE_ENCRYPTIONPASSWORD) == nullptr && AcceptKeyword(u"ENCRYPTION")) {
      // Reached when no encryption password has been read yet, so a password given after ENCRYPTED
      // WITH rules this form out. Here the password slot is filled whether or not the ENCRYPTED
      // marker is, and a reader must not take the one to imply the other.
      RequireKeyword(u"PASSWORD");
      root.SetArgument(CVN_STORE_ENCRYPTIONPASSWORD, ParsePlainFactor());
    }
    // The tuning clauses are tried once each in this order, and an absent one leaves its slot
    // empty.
    root.SetArgument(CVN_STORE_COMPRESSION, ParseOptionalFactor(u"COMPRESSION"));
    root.SetArgument(CVN_STORE_TIMEOUT, ParseOptionalFactor(u"TIMEOUT"));
    root.SetArgument(CVN_STORE_PING, ParseOptionalFactor(u"PING"));
  } else {
    ErrorExpectedItem(u"LOCAL, REMOTE");
  }
  // Shared by local and remote stores, after all clauses of either form.
  root.SetArgument(CVN_STORE_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_STORE_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseGrantStatement(TCVNParseOptions options) {
  return ParseGrantOrRevoke(options, true);
}

TCVNExprTokenPtr TCVNStatementParser::ParseRevokeStatement(TCVNParseOptions options) {
  return ParseGrantOrRevoke(options, false);
}

// Both statements have the same grammar apart from the word before the receivers, TO or FROM, and
// the operators they produce.
TCVNExprTokenPtr TCVNStatementParser::ParseGrantOrRevoke(TCVNParseOptions options, bool grant) {
  const std::u16string_view direction = grant ? u"TO" : u"FROM";
  // The node is created on the word GRANT or REVOKE without an operator, because the next word
  // decides which of the two forms it is.
  TCVNExprTokenPtr root = NewToken(ttDYNSTATEMENT);
  NextToken();
  bool privilegeForm = false;
  // The first word after GRANT or REVOKE alone selects the form: GRANT SELECT starts a list of
  // privileges, GRANT followed by a word outside the list starts a list of roles.
  for (std::u16string_view word : kPrivilegeFormWords) privilegeForm = privilegeForm || IsKeyword(word);

  if (!privilegeForm) {
    // GRANT role { "," role } TO user { "," user }; whether a name is a user
    // or a role is settled later.
    root->SetTokenOperator(grant ? toGRANTROLES : toREVOKEROLES);
    root->SetNumArguments(CVN_GRANTROLES_SLOT_COUNT);
    TCVNExprTokenPtr roles = NewToken(ttCLAUSE);
    // Reading before testing for the comma makes at least one role compulsory; the lists below
    // work the same way.
    do {
      roles->AddArgument(ParseRoleName());
    } while (AcceptSymbol(u','));
    root->SetArgument(CVN_GRANTROLES_ROLES, std::move(roles));
    RequireKeyword(direction);
    TCVNExprTokenPtr users = NewToken(ttCLAUSE);
    do {
      users->AddArgument(ParseUserName());
    } while (AcceptSymbol(u','));
    root->SetArgument(CVN_GRANTROLES_USERS, std::move(users));
    return root;
  }

  root->SetTokenOperator(grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
  root->SetNumArguments(CVN_GRANT_SLOT_COUNT);
  TCVNExprTokenPtr privileges = NewToken(ttCLAUSE);
  // ALL is handled outside the list loop, so a comma after ALL PRIVILEGES is refused by the ON
  // that must follow.
  if (IsKeyword(u"ALL")) {
    // ALL PRIVILEGES stands alone.
    TCVNExprTokenPtr all = NewToken(ttPRIVILEGE);
    // All privileges are recorded as a single privilege node named ALL and are not expanded into
    // the separate ones.
    all->SetName(u"ALL");
    NextToken();
    RequireKeyword(u"PRIVILEGES");
    privileges->AddArgument(std::move(all));
  } else {
    do {
      privileges->AddArgument(ParsePrivilege());
    } while (AcceptSymbol(u','));
  }
  root->SetArgument(CVN_GRANT_PRIVILEGES, std::move(privileges));
  RequireKeyword(u"ON");
  // The keyword picks the reader and is not stored on the root, so the kind of object has to be
  // told from the node that the reader returns.
  TCVNExprTokenPtr object;
  if (AcceptKeyword(u"DATABASE"))
    object = ParseDatabaseName();
  else if (AcceptKeyword(u"STORE"))
    object = ParseStoreName();
  else if (AcceptKeyword(u"TABLE"))
    object = ParseTargetTableName(options - poAllowSchemaQualifier);
  else if (AcceptKeyword(u"VIEW"))
    object = ParseViewName();
  else if (AcceptKeyword(u"PROCEDURE"))
    object = ParseProcedureName();
  else if (AcceptKeyword(u"FUNCTION"))
    object = ParseFunctionName();
  else
    ErrorExpectedItem(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  // A table is read without permission for a schema qualifier, whatever the caller's options
  // allow.
  root->SetArgument(CVN_GRANT_OBJECT, std::move(object));
  RequireKeyword(direction);
  TCVNExprTokenPtr grantees = NewToken(ttCLAUSE);
  do {
    // Here the grantee may be a user or a role and is read by a reader for both, unlike the user
    // list of the role form.
    grantees->AddArgument(ParseUserOrRoleName());
  } while (AcceptSymbol(u','));
  root->SetArgument(CVN_GRANT_GRANTEES, std::move(grantees));
  return root;
}

// ---- ENABLE and DISABLE -----------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseEnableStatement(TCVNParseOptions options) {
  return ParseEnableOrDisable(options, toENABLE);
}

TCVNExprTokenPtr TCVNStatementParser::ParseDisableStatement(TCVNParseOptions options) {
  return ParseEnableOrDisable(options, toDISABLE);
}

TCVNExprTokenPtr TCVNStatementParser::ParseEnableOrDisable(TCVNParseOptions options, TCVNTokenOperator op) {
  // Tables named in these statements may not carry a schema qualifier, even if the caller's
  // options would allow one.
  const TCVNParseOptions tableOptions = options - poAllowSchemaQualifier;
  // The TokenID and the slots are set in the branches, since the word after ENABLE or DISABLE
  // decides what the statement acts on.
  TCVNExprTokenPtr root = NewStatement(op, 0);
  NextToken();
  if (AcceptKeyword(u"TRIGGER")) {
    root->SetTokenID(CVN_OBJECT_TRIGGER);
    root->SetNumArguments(CVN_ENABLETRIGGER_SLOT_COUNT);
    root->SetArgument(CVN_ENABLETRIGGER_NAME, ParseTriggerName());
    RequireKeyword(u"ON");
    root->SetArgument(CVN_ENABLETRIGGER_TABLE, ParseTargetTableName(tableOptions));
  } else if (AcceptKeyword(u"TRIGGERS")) {
    // Has the same TokenID and slots as the TRIGGER form but leaves the name slot empty; that is
    // how the plural, covering the table's triggers, is told from a single one.
    root->SetTokenID(CVN_OBJECT_TRIGGER);
    root->SetNumArguments(CVN_ENABLETRIGGER_SLOT_COUNT);
    RequireKeyword(u"ON");
    root->SetArgument(CVN_ENABLETRIGGER_TABLE, ParseTargetTableName(tableOptions));
  } else if (AcceptKeyword(u"JOB")) {
    root->SetTokenID(CVN_OBJECT_JOB);
    root->SetNumArguments(CVN_ENABLE_SLOT_COUNT);
    root->SetArgument(CVN_ENABLE_OBJECT, ParseJobName());
  } else if (AcceptKeyword(u"JOBS")) {
    // As with TRIGGERS, the plural is recorded by an empty slot: no job name means all jobs.
    root->SetTokenID(CVN_OBJECT_JOB);
    root->SetNumArguments(CVN_ENABLE_SLOT_COUNT);
  } else if (IsKeyword(u"DEFAULTS") || IsKeyword(u"GENERATED")) {
    // The TokenID has to be chosen before NextToken, while the word is still there to be tested.
    root->SetTokenID(IsKeyword(u"DEFAULTS") ? CVN_OBJECT_DEFAULTS : CVN_OBJECT_GENERATED);
    root->SetNumArguments(CVN_ENABLE_SLOT_COUNT);
    NextToken();
    RequireKeyword(u"ON");
    root->SetArgument(CVN_ENABLE_OBJECT, ParseTargetTableName(tableOptions));
  } else if (AcceptKeyword(u"STATEMENT")) {
    RequireKeyword(u"LOGGING");
    root->SetTokenID(CVN_OBJECT_STATEMENTLOGGING);
    // The limits belong to ENABLE only.
    if (op == toENABLE) {
      // The two limits are independent and each may be left out, but MINIMUM EXECUTION must come
      // before MAXIMUM LOGGED. DISABLE does not get these slots, so code reading them has to check
      // the operator first.
      root->SetNumArguments(CVN_STATEMENTLOGGING_SLOT_COUNT);
      if (AcceptKeyword(u"MINIMUM")) {
        RequireKeyword(u"EXECUTION");
        root->SetArgument(CVN_STATEMENTLOGGING_MINTIME, ParsePlainFactor());
      }
      if (AcceptKeyword(u"MAXIMUM")) {
        RequireKeyword(u"LOGGED");
        root->SetArgument(CVN_STATEMENTLOGGING_MAXLOGGED, ParsePlainFactor());
      }
    }
  } else {
    ErrorExpectedItem(u"TRIGGER, TRIGGERS, JOB, JOBS, DEFAULTS, GENERATED, STATEMENT");
  }
  return root;
}

// ---- SET and sessions -------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseSetStatement(TCVNParseOptions) {
  // Every SET form has the same single layout: the TokenID says which setting is meant and
  // CVN_SETDYN_VALUE holds the name it is set to.
  TCVNExprTokenPtr root = NewStatement(toSETDYN, 0, CVN_SETDYN_SLOT_COUNT);
  NextToken();
  if (IsKeyword(u"BACKUPS") || IsKeyword(u"FILES") || IsKeyword(u"UPDATES")) {
    // Chosen before NextToken, while the word can still be tested. The three settings differ in
    // nothing else, so the rest is read once for all of them.
    root->SetTokenID(IsKeyword(u"BACKUPS") ? CVN_OBJECT_BACKUPSSTORE
                     : IsKeyword(u"FILES") ? CVN_OBJECT_FILESSTORE
                                           : CVN_OBJECT_UPDATESSTORE);
    NextToken();
    RequireWords({u"STORE", u"TO"});
    root->SetArgument(CVN_SETDYN_VALUE, ParseStoreName());
  } else if (AcceptKeyword(u"INFORMATION")) {
    root->SetTokenID(CVN_OBJECT_INFORMATIONCOLLATE);
    RequireWords({u"COLLATE", u"TO"});
    // No collation name sets the default back.
    if (IsIdentifier()) root->SetArgument(CVN_SETDYN_VALUE, ParseCollationName());
  } else if (AcceptKeyword(u"MIGRATOR")) {
    root->SetTokenID(CVN_OBJECT_MIGRATOR);
    RequireKeyword(u"TO");
    root->SetArgument(CVN_SETDYN_VALUE, ParseMigratorName());
  } else {
    ErrorExpectedItem(u"BACKUPS, FILES, UPDATES, INFORMATION, MIGRATOR");
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDisconnectStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toDISCONNECTSESSION, 0, CVN_SESSION_SLOT_COUNT);
  NextToken();
  RequireWords({u"SERVER", u"SESSION"});
  root->SetArgument(CVN_SESSION_ID, ParsePlainFactor());
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseRemoveStatement(TCVNParseOptions) {
  // Same words and slots as DISCONNECT; the operator alone distinguishes removing a session from
  // disconnecting it.
  TCVNExprTokenPtr root = NewStatement(toREMOVESESSION, 0, CVN_SESSION_SLOT_COUNT);
  NextToken();
  RequireWords({u"SERVER", u"SESSION"});
  root->SetArgument(CVN_SESSION_ID, ParsePlainFactor());
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseResetStatement(TCVNParseOptions) {
  // Both RESET forms share this slot count, so the job name and the session number must each have
  // a slot within it. The TokenID tells which of them was stored.
  TCVNExprTokenPtr root = NewStatement(toRESET, 0, CVN_SESSION_SLOT_COUNT);
  NextToken();
  if (AcceptKeyword(u"JOB")) {
    root->SetTokenID(CVN_OBJECT_JOB);
    root->SetArgument(CVN_RESETJOB_NAME, ParseJobName());
    return root;
  }
  // The word SERVER may be left out: RESET SERVER SESSION STATISTICS and RESET SESSION STATISTICS
  // give the same tree.
  if (AcceptKeyword(u"SERVER"))
    RequireKeyword(u"SESSION");
  else if (!AcceptKeyword(u"SESSION"))
    ErrorExpectedItem(u"SERVER SESSION STATISTICS, JOB");
  RequireKeyword(u"STATISTICS");
  root->SetTokenID(CVN_OBJECT_SESSIONSTATISTICS);
  // The session is compulsory, so the statistics of one given session are reset.
  root->SetArgument(CVN_SESSION_ID, ParsePlainFactor());
  return root;
}

}  // namespace cvn
