/*
 * Checks that the nodes of a parsed token tree have the number of argument slots that their kind,
 * operator and place call for. TreeShapeFault visits the nodes, asks ExpectedSlots for the count
 * of each and keeps the first mismatch together with its path from the root. Where the kind alone
 * does not settle the count, the helpers look upwards through UpperToken and the slot index within
 * the parent, so the parent links must be in place before a tree is checked. CheckedDump joins
 * this check to the tree dump, so that a golden test covers both.
 */
#include "tests/engine/sql/support/support_treeshape.h"

#include <cstdint>
#include <string>

#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreewalk.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn::test {

namespace {

// These stand in for a count in the results of ExpectedSlots and its helpers. They are negative so
// that they cannot be taken for a real count, where 0 is a strict demand for no slots at all.
constexpr int32_t kList = -1;     // a list: any count
constexpr int32_t kQuery = -2;    // the fixed query slots, then the optional clauses
constexpr int32_t kUnknown = -3;  // a statement without a slot count

// Gives -1 for a root. Many slot constants only have a meaning under a certain parent, so callers
// test the parent's kind along with this number.
int32_t SlotInParent(const TCVNExprToken& node) {
  return node.UpperToken() != nullptr ? node.UpperToken()->IndexOfArgument(&node) : -1;
}

// Accepts null, as do the two tests below, so that callers can pass UpperToken() without checking
// for a root. The query under these three statements has its own slot layout, which ExpectedSlots
// and ClauseSlots must tell from that of a SELECT.
bool IsDataStatement(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttDYNSTATEMENT &&
         (node->TokenOperator() == toINSERT || node->TokenOperator() == toUPDATE ||
          node->TokenOperator() == toDELETE);
}

bool IsTableStatement(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttDYNSTATEMENT && node->TokenID() == CVN_OBJECT_TABLE &&
         (node->TokenOperator() == toCREATE || node->TokenOperator() == toALTER);
}

// An element of CREATE TABLE or an action of ALTER TABLE: a clause in the
// list at CVN_TABLE_ELEMENTS.
bool IsTableAction(const TCVNExprToken* node) {
  // The chain is action, element list, statement. Both upper levels are checked because a clause
  // alone says nothing about its role, and callers rely on a true result to go up two levels
  // without null tests.
  if (node == nullptr || node->TokenType() != ttCLAUSE) return false;
  const TCVNExprToken* list = node->UpperToken();
  return list != nullptr && IsTableStatement(list->UpperToken()) && SlotInParent(*list) == CVN_TABLE_ELEMENTS;
}

// Looks at the kind only. IsRoutine decides whether such a token is a full routine or just a name.
bool IsRoutineKind(TCVNTokenType type) {
  return type == ttFUNCTION || type == ttPROCEDURE || type == ttSCRIPT || type == ttJOB || type == ttTRIGGER;
}

// A routine token: the root of a routine entry, or slot 0 of CREATE and
// ALTER of a routine or trigger.
bool IsRoutine(const TCVNExprToken& node) {
  const TCVNExprToken* parent = node.UpperToken();
  // A token without a parent is the root of a routine entry and has the full layout. ExpectedSlots
  // calls this only for the routine kinds, so other roots do not get here.
  if (parent == nullptr) return true;
  if (parent->TokenType() != ttDYNSTATEMENT || SlotInParent(node) != CVN_STMT_NAME) return false;
  if (parent->TokenOperator() != toCREATE && parent->TokenOperator() != toALTER) return false;
  // The object kind is checked as well as the operator and slot. Under CREATE FUNCTION the token
  // in slot 0 needs CVN_ROUTINE_SLOT_COUNT slots, while under DROP FUNCTION the operator test
  // above has already failed and the token must have none.
  const int32_t kind = parent->TokenID();
  return kind == CVN_OBJECT_FUNCTION || kind == CVN_OBJECT_PROCEDURE || kind == CVN_OBJECT_TRIGGER ||
         kind == CVN_OBJECT_JOB;
}

// An index column: an item of the column list of an index statement.
bool IsIndexColumn(const TCVNExprToken& node) {
  const TCVNExprToken* list = node.UpperToken();
  if (list == nullptr || list->TokenType() != ttCLAUSE) return false;
  const TCVNExprToken* root = list->UpperToken();
  return root != nullptr && root->TokenType() == ttDYNSTATEMENT &&
         (root->TokenID() == CVN_OBJECT_INDEX || root->TokenID() == CVN_OBJECT_TEXTINDEX) &&
         SlotInParent(*list) == CVN_INDEX_COLUMNS;
}

// A column definition (CREATE TABLE element, ALTER TABLE action).
bool IsColumnDefinition(const TCVNExprToken& node) {
  // RENAME and DROP are left out because their column token names an existing column and has no
  // type, default or constraints.
  return node.TokenType() == ttCOLUMN && IsTableAction(node.UpperToken()) &&
         node.UpperToken()->TokenOperator() != toRENAME && node.UpperToken()->TokenOperator() != toDROP;
}

// The same kind ttCOLUMN serves as index column, definition, rename action and plain name, each
// with its own count. The index test comes first because an index column does not stand in a table
// action and would otherwise be taken for a name.
int32_t ColumnSlots(const TCVNExprToken& node) {
  if (IsIndexColumn(node)) return CVN_COLUMNREF_SLOT_COUNT;
  const TCVNExprToken* action = node.UpperToken();
  if (!IsTableAction(action)) return 0;  // a name
  switch (action->TokenOperator()) {
    case toRENAME:
      return CVN_RENAMEACTION_SLOT_COUNT;
    case toDROP:
      return 0;
    default:
      // IsTableAction has proved that both upper levels exist. A definition under ALTER TABLE has
      // a different slot count from one under CREATE TABLE, so the statement's operator decides.
      return action->UpperToken()->UpperToken()->TokenOperator() == toALTER ? CVN_ALTER_COLUMNDEF_SLOT_COUNT
                                                                            : CVN_COLUMNDEF_SLOT_COUNT;
  }
}

// Separates table constraints, which stand directly in an action, from column constraints, which
// stand in the constraints clause of a definition. A dropped constraint is only a name and has no
// slots.
int32_t ConstraintSlots(const TCVNExprToken& node) {
  const TCVNExprToken* parent = node.UpperToken();
  if (IsTableAction(parent)) {
    if (parent->TokenOperator() == toRENAME) return CVN_RENAMEACTION_SLOT_COUNT;
    if (parent->TokenOperator() == toDROP) return 0;
    return CVN_TABLE_CONSTRAINT_SLOT_COUNT;
  }
  // The constraints of a column definition.
  if (parent != nullptr && parent->UpperToken() != nullptr && IsColumnDefinition(*parent->UpperToken()) &&
      SlotInParent(*parent) == CVN_COLUMNDEF_CONSTRAINTS)
    return CVN_COLUMN_CONSTRAINT_SLOT_COUNT;
  return 0;  // the new name of a renamed constraint
}

// The slots of a clause in slot of a statement root.
int32_t StatementClauseSlots(const TCVNExprToken& root, int32_t slot) {
  // The meaning of a slot number depends on the statement, so each test pairs the slot with the
  // operator and, where needed, the object kind. A return of 0 marks a clause that must have no
  // arguments, and a slot not listed here may hold a list of any length.
  const TCVNTokenOperator op = root.TokenOperator();
  const int32_t kind = root.TokenID();
  if (op == toCREATE || op == toALTER) {
    if (IsTableStatement(&root) && slot == CVN_TABLE_AS) return CVN_TABLEAS_SLOT_COUNT;
    if (IsTableStatement(&root) && slot == CVN_TABLE_FROM) return CVN_TABLEFROM_SLOT_COUNT;
    if (kind == CVN_OBJECT_TRIGGER && slot == CVN_TRIGGER_WHEN) return CVN_TRIGGERWHEN_SLOT_COUNT;
    if (kind == CVN_OBJECT_JOB && slot == CVN_JOB_SCHEDULE) return 0;
    if (kind == CVN_OBJECT_JOB && slot == CVN_JOB_DAYS) return CVN_DAYLIST_SLOT_COUNT;
    if (kind == CVN_OBJECT_JOB && slot == CVN_JOB_MONTHS) return CVN_MONTHLIST_SLOT_COUNT;
    if (kind == CVN_OBJECT_STORE && slot == CVN_STORE_ENCRYPTED) return 0;
    return kList;
  }
  if (op == toDROP && (kind == CVN_OBJECT_DATABASE || kind == CVN_OBJECT_STORE) &&
      slot == CVN_DROP_KEEPCONTENTS)
    return 0;
  if (op == toIMPORTTABLE || op == toEXPORTTABLE) {
    if (slot == CVN_TRANSFER_ENCODING || slot == CVN_TRANSFER_HEADERS) return 0;
    // The format options take a run of slots that starts at CVN_TRANSFER_FORMAT, and
    // CVN_FORMAT_BOOLEAN is the offset within that run. CAST uses the same offset from its own
    // base in ClauseSlots.
    if (slot == CVN_TRANSFER_FORMAT + CVN_FORMAT_BOOLEAN) return CVN_BOOLEANFORMAT_SLOT_COUNT;
  }
  if (op == toPUBLISH && slot == CVN_PUBLISH_BY) return 0;
  if (op == toMIGRATEDB && slot == CVN_MIGRATE_WITHDATA) return 0;
  return kList;
}

// The slots of a ttCLAUSE by where it stands.
int32_t ClauseSlots(const TCVNExprToken& clause) {
  const TCVNExprToken* parent = clause.UpperToken();
  if (parent == nullptr) return kList;
  const int32_t slot = SlotInParent(clause);
  // This must come before the switch. The parent of an action is itself a clause, so the ttCLAUSE
  // case would return kList and let an action pass with any count.
  if (IsTableAction(&clause)) return CVN_ACTION_SLOT_COUNT;
  switch (parent->TokenType()) {
    case ttCOLUMNREF:
    case ttSELECTCOLUMNREF:
      return slot == CVN_COLUMNREF_DIRECTION ? 0 : CVN_ONE_SLOT_COUNT;
    case ttCOLUMN:
      if (IsIndexColumn(*parent)) return slot == CVN_COLUMNREF_DIRECTION ? 0 : CVN_ONE_SLOT_COUNT;
      if (!IsColumnDefinition(*parent)) return kList;
      if (slot == CVN_COLUMNDEF_COMPRESSION) return CVN_COMPRESSION_SLOT_COUNT;
      if (slot == CVN_COLUMNDEF_NOTNULL) return CVN_NOTNULL_SLOT_COUNT;
      // One slot holds either a default or an identity clause, and only the operator tells which
      // layout applies.
      if (slot == CVN_COLUMNDEF_DEFAULT)
        return clause.TokenOperator() == toIDENTITY || clause.TokenOperator() == toDEFAULTIDENTITY
                   ? CVN_IDENTITY_SLOT_COUNT
                   : CVN_DEFAULT_SLOT_COUNT;
      return kList;
    case ttQUERY:
      if (slot == CVN_QUERY_SETOPERATOR) return 0;
      if (slot == CVN_QUERY_WHERE) return CVN_ONE_SLOT_COUNT;
      // From this slot on, a SELECT query holds option clauses. The query of INSERT, UPDATE or
      // DELETE may use the same numbers for something else, so it is excluded and its clauses
      // count as lists.
      if (slot >= CVN_QUERY_FIRST_OPTION && !IsDataStatement(parent->UpperToken())) {
        if (clause.TokenOperator() == toRANGE) return CVN_RANGE_SLOT_COUNT;
        if (clause.TokenOperator() == toJOININDEXTHRESHHOLD) return CVN_ONE_SLOT_COUNT;
        return 0;
      }
      return kList;
    case ttCONSTRAINT:
      if (slot == CVN_CONSTRAINT_ERRORCODE) return CVN_ERRORCODE_SLOT_COUNT;
      if (slot == CVN_CONSTRAINT_UPDATERULE || slot == CVN_CONSTRAINT_DELETERULE) return 0;
      return kList;
    case ttFUNCREF:
      if (parent->TokenOperator() == toCAST && slot == CVN_CAST_FORMAT + CVN_FORMAT_BOOLEAN)
        return CVN_BOOLEANFORMAT_SLOT_COUNT;
      return kList;
    case ttFUNCTION:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttJOB:
    case ttTRIGGER:
      if (slot == CVN_ROUTINE_ROWVARIABLES) return CVN_ROWVARIABLES_SLOT_COUNT;
      if (slot == CVN_ROUTINE_RESULT) return CVN_RESULT_SLOT_COUNT;
      return kList;
    case ttDYNSTATEMENT:
      return StatementClauseSlots(*parent, slot);
    case ttCLAUSE:
      // The WITH DATA marker of CREATE TABLE ... AS.
      if (IsTableStatement(parent->UpperToken()) && SlotInParent(*parent) == CVN_TABLE_AS) return 0;
      return kList;
    case ttTABLE:  // the options of a LIKE element
      return 0;
    case ttCONTROL:
      if (parent->TokenOperator() == toFETCH && slot == CVN_FETCH_DIRECTION)
        return CVN_FETCHDIRECTION_SLOT_COUNT;
      if (parent->TokenOperator() == toCOMMIT && slot == CVN_COMMIT_NOFLUSH) return 0;
      return kList;
    default:
      return kList;
  }
}

// The slot count node must have: a count, kList or kQuery.
int32_t ExpectedSlots(const TCVNExprToken& node) {
  // Kinds with one layout are answered here, and those that depend on their place go to the
  // helpers above. A kind without a case falls to kList and is not checked, so a new fixed-shape
  // kind needs a case of its own.
  switch (node.TokenType()) {
    case ttDATATYPE:
      return CVN_DATATYPE_SLOT_COUNT;
    case ttCOLUMNREF:
      return CVN_COLUMNREF_SLOT_COUNT;
    case ttSELECTCOLUMN:
      return CVN_SELECTCOLUMN_SLOT_COUNT;
    case ttSELECTCOLUMNREF:
      return CVN_SELECTCOLUMNREF_SLOT_COUNT;
    case ttTABLEREF:
      return CVN_TABLEREF_SLOT_COUNT;
    case ttBLOCK:
      return CVN_BLOCK_SLOT_COUNT;
    case ttPARAM: {
      // A routine's parameter or result; elsewhere (MIGRATE's assignments) a name.
      const TCVNExprToken* list = node.UpperToken();
      // The parameter must be in the params or result list of a routine, two levels up. Each upper
      // link is tested first since the check may start at any subtree.
      const bool routine =
          list != nullptr && list->UpperToken() != nullptr &&
          IsRoutineKind(list->UpperToken()->TokenType()) &&
          (SlotInParent(*list) == CVN_ROUTINE_PARAMS || SlotInParent(*list) == CVN_ROUTINE_RESULT);
      return routine ? CVN_PARAM_SLOT_COUNT : 0;
    }
    case ttCURSOR:
      return CVN_CURSORDECL_SLOT_COUNT;
    case ttEXTBINARY:
      switch (node.TokenOperator()) {
        case toBETWEEN:
        case toNOTBETWEEN:
          return CVN_BETWEEN_SLOT_COUNT;
        case toLIKE:
        case toNOTLIKE:
          return CVN_LIKEPREDICATE_SLOT_COUNT;
        case toISNULL:
        case toISNOTNULL:
          return CVN_ISNULL_SLOT_COUNT;
        case toCONTAINS:
        case toCONTAINSANY:
        case toNOTCONTAINS:
        case toNOTCONTAINSANY:
          return CVN_CONTAINS_SLOT_COUNT;
        default:
          return kList;  // IN
      }
    case ttFUNCREF:
      switch (node.TokenOperator()) {
        case toCAST:
          return CVN_CAST_SLOT_COUNT;
        case toICASE:
          return CVN_CASE_SLOT_COUNT;
        case toTRIMBOTH:
        case toTRIMLEADING:
        case toTRIMTRAILING:
          return CVN_TRIM_SLOT_COUNT;
        default:
          return kList;
      }
    case ttCONTROL:
      return ControlSlotCount(node.TokenOperator());
    case ttQUERY:
      return IsDataStatement(node.UpperToken()) ? CVN_DML_QUERY_SLOT_COUNT : kQuery;
    case ttDYNSTATEMENT: {
      const int32_t count = StatementSlotCount(node.TokenOperator(), node.TokenID());
      // The negative result is mapped to kUnknown so that it is reported. Passed on unchanged, a
      // -1 would equal kList and the statement would go unchecked.
      return count < 0 ? kUnknown : count;
    }
    case ttFUNCTION:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttJOB:
    case ttTRIGGER:
      return IsRoutine(node) ? CVN_ROUTINE_SLOT_COUNT : 0;
    case ttCONSTRAINT:
      return ConstraintSlots(node);
    case ttCOLUMN:
      return ColumnSlots(node);
    case ttTABLE:
      return IsTableAction(node.UpperToken()) && node.UpperToken()->TokenOperator() == toADD
                 ? CVN_LIKE_SLOT_COUNT
                 : 0;
    case ttCLAUSE:
      return ClauseSlots(node);
    default:
      return kList;
  }
}

// Where node stands: the kinds from the root down, with the slot numbers.
std::string PathOf(const TCVNExprToken& node) {
  // Climbs from the node to the root and puts each step in front of the path. For a clause in slot
  // 2 of a root query, the path is first [2]CLAUSE and then QUERY/[2]CLAUSE.
  std::string path;
  for (const TCVNExprToken* at = &node; at != nullptr; at = at->UpperToken()) {
    std::string step = TokenTypeName(at->TokenType());
    if (at->TokenOperator() != toNONE) step += std::string(".") + TokenOperatorName(at->TokenOperator());
    const int32_t slot = SlotInParent(*at);
    if (slot >= 0) step = "[" + std::to_string(slot) + "]" + step;
    path = path.empty() ? step : step + "/" + path;
  }
  return path;
}

// A query without options passes because the loop does not run. Otherwise each slot from the first
// option on must be filled by a clause with one of the four option operators, as an empty slot
// there counts as a fault.
bool QueryOptionsRight(const TCVNExprToken& query) {
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i) {
    const TCVNExprToken* option = query.Argument(i);
    if (option == nullptr || option->TokenType() != ttCLAUSE) return false;
    const TCVNTokenOperator op = option->TokenOperator();
    if (op != toRANGE && op != toNOJOINOPTIMIZE && op != toJOINOPTIMIZECOSTS && op != toJOININDEXTHRESHHOLD)
      return false;
  }
  return true;
}

}  // namespace

std::string TreeShapeFault(const TCVNExprToken* tree) {
  std::string fault;
  // The cast is needed only because the walk hands out mutable tokens; the callback just reads
  // them.
  ForEachToken(const_cast<TCVNExprToken*>(tree), [&fault](TCVNExprToken& node) {
    // The walk still goes on after a fault, so this test keeps the first one from being
    // overwritten by later nodes.
    if (!fault.empty()) return;
    const int32_t expected = ExpectedSlots(node);
    const int32_t count = node.NumArguments();
    if (expected == kList) return;
    if (expected == kUnknown) {
      fault = PathOf(node) + ": statement without a slot count";
    } else if (expected == kQuery) {
      // For a query the count is a minimum, since options may follow the fixed slots. With one
      // option the count is CVN_QUERY_SLOT_COUNT + 1, and QueryOptionsRight judges the extra slot.
      if (count < CVN_QUERY_SLOT_COUNT || !QueryOptionsRight(node))
        fault = PathOf(node) + ": query has " + std::to_string(count) + " slots, expected " +
                std::to_string(CVN_QUERY_SLOT_COUNT) + " and option clauses";
    } else if (count != expected) {
      fault = PathOf(node) + " has " + std::to_string(count) + " slots, expected " + std::to_string(expected);
    }
  });
  return fault;
}

// No kind is called SHAPE, so a faulty tree cannot match an expected dump, and the failed
// comparison shows the path of the fault.
std::string CheckedDump(const TCVNExprToken* tree, bool positions) {
  const std::string fault = TreeShapeFault(tree);
  return fault.empty() ? DumpTree(tree, positions) : "SHAPE " + fault;
}

}  // namespace cvn::test
