// The executors of the schema, transaction and user statements: each turns
// its validated plan into one or a few data-access calls on an iterator of
// its own and maps the back-end's result to the statement's (0, 1 or -1).
// The back-end posts its own failures; the executors post only what they
// find themselves.
#include "dal.h"
#include "evaluate.h"
#include "exec_ddl.h"
#include "execute.h"
#include "sql_printer.h"

#include <cstring>
#include <memory>

namespace {

// One entry of a GRANT or REVOKE privilege list as the back-ends receive it,
// copied in order from the plan's entry.
struct PrivilegeRecord {
    int32_t word;
    void* first;
    void* second;
    int32_t word2;
    int32_t word3;
};

// The iterator and the scratch memory of one executor call, both gone when
// the call returns, whatever way it returns.
class ddl_call {
public:
    explicit ddl_call(Statement* stmt) : stmt_(stmt) {
        memory_ = tv_mem_alloc_handle(stmt->parse_memory);
        if (!memory_) {
            post_error(stmt->diag, diag_state::memory);
            return;
        }
        it_ = DALOpenIterator(stmt, stmt->connection->dal);
    }
    ~ddl_call() {
        if (it_) DALCloseIterator(it_);
        if (memory_) tv_mem_release_handle(memory_);
    }
    ddl_call(const ddl_call&) = delete;
    ddl_call& operator=(const ddl_call&) = delete;

    bool ready() const { return memory_ && it_; }
    DALIterator* iterator() const { return it_; }
    mem_handle* memory() const { return memory_; }

    // A zero-filled array of count records in the call's memory; none after
    // posting HY001. An empty list needs no array.
    template <typename T>
    T* array(int32_t count, bool* failed) {
        *failed = false;
        if (count <= 0) return nullptr;
        T* out = static_cast<T*>(tv_mem_alloc(memory_, sizeof(T) * static_cast<size_t>(count)));
        if (!out) {
            *failed = true;
            post_error(stmt_->diag, diag_state::memory);
            return nullptr;
        }
        std::memset(out, 0, sizeof(T) * static_cast<size_t>(count));
        return out;
    }

private:
    Statement* stmt_;
    mem_handle* memory_ = nullptr;
    DALIterator* it_ = nullptr;
};

bool error_posted(const Statement* stmt) { return stmt->diag->return_code == SQL_ERROR; }

// Back-end result to statement result. A back-end that finds no table or
// has no such operation must not pass for one that did the work, nor fail
// without a word: each is the statement's failure, with a diagnostic when
// the back-end gave none.
int mapped(Statement* stmt, int32_t result) {
    switch (result) {
    case KDX_SUCCESS: return 0;
    case KDX_SUCCESS_WITH_INFO: return 1;
    case KDX_ERROR: return EXEC_ERROR;
    case KDX_TABLE_NOT_FOUND:
        if (!error_posted(stmt))
            post_diag_native(stmt->diag, 10006, diag_state::general, "Base table or view not found");
        return EXEC_ERROR;
    default:
        if (!error_posted(stmt)) post_error(stmt->diag, diag_state::optional_feature);
        return EXEC_ERROR;
    }
}

void copy_bounded(char (&field)[KDX_NAME_SIZE], const char* text) {
    if (!text) return;
    const size_t n = strnlen(text, KDX_NAME_SIZE - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// The name and data type of one column definition; the rest is the caller's.
void describe_column(ColumnDefinition& c, const PlanColumnDef* d) {
    copy_bounded(c.name, d->name);
    c.sql_type = d->sql_type;
    c.length = d->length;
    c.precision = d->precision;
    c.scale = d->scale;
    c.type_word = d->qualifier;
    c.not_null = d->not_null;
    c.identity_seed = d->identity_seed;
    c.identity_increment = d->identity_increment;
}

// The value of a column's DEFAULT; a DEFAULT that cannot be evaluated fails
// the statement with the evaluation's diagnostic rather than making a
// column whose default silently went missing.
bool evaluate_default(Statement* stmt, ColumnDefinition& c, const PlanColumnDef* d, mem_handle* memory) {
    if (!d->default_value) return true;
    c.default_value = eval_value(d->default_value, memory, stmt);
    return c.default_value != nullptr;
}

// The definitions of a list of PlanColumnDef, in list order, each made by
// fill (false: posted, stop). False after posting.
template <typename Fill>
bool build_columns(ddl_call& call, List* list, ColumnDefinition** out, int32_t* count, Fill&& fill) {
    *count = list ? ListCount(list) : 0;
    bool failed = false;
    *out = call.array<ColumnDefinition>(*count, &failed);
    if (failed) return false;
    int32_t i = 0;
    for (ListElement* e = list ? ListFirst(list) : nullptr; e; e = ListNext(e), ++i)
        if (!fill((*out)[i], node_cast<PlanColumnDef>(static_cast<Node*>(ListData(e))))) return false;
    return true;
}

// Name and type of each column, its DEFAULT evaluated.
template <typename Extra>
bool build_definitions(Statement* stmt, ddl_call& call, List* list, ColumnDefinition** out, int32_t* count,
                       Extra&& extra) {
    return build_columns(call, list, out, count, [&](ColumnDefinition& c, const PlanColumnDef* d) {
        describe_column(c, d);
        extra(c, d);
        return evaluate_default(stmt, c, d, call.memory());
    });
}

// Name and type of each column, without its DEFAULT (key column lists).
bool build_key_columns(ddl_call& call, List* list, ColumnDefinition** out, int32_t* count) {
    return build_columns(call, list, out, count, [](ColumnDefinition& c, const PlanColumnDef* d) {
        describe_column(c, d);
        c.key_word = d->key_option;
        return true;
    });
}

void release_defaults(ddl_call& call, ColumnDefinition* columns, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (columns[i].default_value) release_value(call.memory(), columns[i].default_value);
}

// A text sink of the SQL printer over a buffer measured beforehand; a
// piece that would not fit is cut, never written past the end.
struct text_buffer {
    char* text;
    int32_t used;
    int32_t size; // terminator included
};

int sql_text_append(const char* piece, void* argument) {
    text_buffer* b = static_cast<text_buffer*>(argument);
    if (!piece) return 0;
    const int32_t room = b->size - 1 - b->used;
    const int32_t n = static_cast<int32_t>(strnlen(piece, room > 0 ? static_cast<size_t>(room) : 0));
    std::memcpy(b->text + b->used, piece, static_cast<size_t>(n));
    b->used += n;
    b->text[b->used] = '\0';
    return 0;
}

// A CHECK condition printed as SQL text, exactly sized; none after posting.
char* condition_text(Statement* stmt, ddl_call& call, const Node* condition) {
    int32_t total = 0;
    print_tree(condition, sql_text_measure, &total);
    char* text = static_cast<char*>(tv_mem_alloc(call.memory(), static_cast<size_t>(total) + 1));
    if (!text) {
        post_error(stmt->diag, diag_state::memory);
        return nullptr;
    }
    text[0] = '\0';
    text_buffer buffer{text, 0, total + 1};
    print_tree(condition, sql_text_append, &buffer);
    return text;
}

bool build_constraints(Statement* stmt, ddl_call& call, const PlanCreateTable* plan, TableConstraint** out,
                       int32_t* count) {
    const int32_t listed = plan->constraints ? ListCount(plan->constraints) : 0;
    const int32_t options = (plan->table_option ? 1 : 0);
    bool failed = false;
    *out = call.array<TableConstraint>(listed + options, &failed);
    *count = 0;
    if (failed) return false;
    for (ListElement* e = plan->constraints ? ListFirst(plan->constraints) : nullptr; e; e = ListNext(e)) {
        const TableConstraintNode* k = node_cast<TableConstraintNode>(static_cast<Node*>(ListData(e)));
        TableConstraint& t = (*out)[*count];
        if (k->constraint == TC_UNIQUE) {
            t.kind = TABLE_CONSTRAINT_UNIQUE;
            // The key columns only: their DEFAULTs go with the column list.
            if (!build_key_columns(call, k->columns ? k->columns->list : nullptr, &t.columns, &t.column_count))
                return false;
        } else if (k->constraint == TC_CHECK) {
            t.kind = TABLE_CONSTRAINT_CHECK;
            if (!(t.check_text = condition_text(stmt, call, k->check))) return false;
        } else {
            continue;
        }
        ++*count;
    }
    if (plan->table_option) {
        TableConstraint& t = (*out)[(*count)++];
        t.kind = TABLE_CONSTRAINT_OPTION;
        t.option_value = plan->table_option;
    }
    return true;
}

} // namespace

int exec_create_table(Statement* stmt) {
    SetupErrorHeader(stmt->diag, SQL_DIAG_CREATE_TABLE);
    PlanCreateTable* plan = node_cast<PlanCreateTable>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;

    ColumnDefinition* columns = nullptr;
    int32_t column_count = 0;
    // The compiler's option word of a column is its numbering start.
    const bool built =
        build_definitions(stmt, call, plan->columns, &columns, &column_count,
                          [](ColumnDefinition& c, const PlanColumnDef* d) { c.option_word = d->start_value; });
    ColumnDefinition* keys = nullptr;
    int32_t key_count = 0;
    TableConstraint* constraints = nullptr;
    int32_t constraint_count = 0;
    int rc = -1;
    if (built && build_key_columns(call, plan->primary_key, &keys, &key_count) &&
        build_constraints(stmt, call, plan, &constraints, &constraint_count))
        rc = mapped(stmt, DALCreateTable(call.iterator(), &plan->table, column_count, columns, key_count, keys,
                                   constraint_count, constraints));
    release_defaults(call, columns, column_count);
    return rc;
}

int exec_drop_table(Statement* stmt) {
    SetupErrorHeader(stmt->diag, SQL_DIAG_DROP_TABLE);
    PlanDropTable* plan = node_cast<PlanDropTable>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    // Views are never stored, so no view depends on the table whatever
    // the drop behaviour says.
    return mapped(stmt, DALDropTable(call.iterator(), &plan->table));
}

int exec_drop_index(Statement* stmt) {
    SetupErrorHeader(stmt->diag, SQL_DIAG_DROP_INDEX);
    PlanDropIndex* plan = node_cast<PlanDropIndex>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    return mapped(stmt, DALDropIndex(call.iterator(), &plan->index, &plan->table));
}

int exec_create_index(Statement* stmt) {
    SetupErrorHeader(stmt->diag, SQL_DIAG_CREATE_INDEX);
    PlanCreateIndex* plan = node_cast<PlanCreateIndex>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    const int32_t count = plan->index_columns ? ListCount(plan->index_columns) : 0;
    bool failed = false;
    IndexColumn* columns = call.array<IndexColumn>(count, &failed);
    if (failed) return EXEC_ERROR;
    int32_t i = 0;
    for (ListElement* e = plan->index_columns ? ListFirst(plan->index_columns) : nullptr; e; e = ListNext(e), ++i) {
        const PlanIndexColumn* x = node_cast<PlanIndexColumn>(static_cast<Node*>(ListData(e)));
        copy_bounded(columns[i].name, x->column->name);
        columns[i].ordinal = x->column->ordinal;
        columns[i].ascending = x->order == 2 ? 0 : 1;
        columns[i].option_word = plan->index_option;
    }
    const int32_t non_unique = plan->unique ? 0 : 1;
    return mapped(stmt, DALCreateIndex(call.iterator(), &plan->table, &plan->index, non_unique, count, columns));
}

namespace {

int exec_privileges(Statement* stmt, bool grant) {
    PlanPrivileges* plan = node_cast<PlanPrivileges>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    int rc = 0;
    for (ListElement* e = plan->privileges ? ListFirst(plan->privileges) : nullptr; e; e = ListNext(e)) {
        PrivilegeRecord record = *static_cast<const PrivilegeRecord*>(ListData(e));
        const int32_t result = grant ? DALGrant(call.iterator(), &plan->table, &record)
                                     : DALRevoke(call.iterator(), &plan->table, &record);
        if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) return mapped(stmt, result);
        if (result == KDX_SUCCESS_WITH_INFO) rc = 1;
        DALResetIterator(call.iterator());
    }
    return rc;
}

} // namespace

int exec_grant(Statement* stmt) { return exec_privileges(stmt, true); }
int exec_revoke(Statement* stmt) { return exec_privileges(stmt, false); }

int exec_drop_column(Statement* stmt) {
    PlanDropColumn* plan = node_cast<PlanDropColumn>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    return mapped(stmt, DALDropColumn(call.iterator(), &plan->table, plan->column_name, plan->column_number));
}

int exec_add_column(Statement* stmt) {
    PlanAddColumn* plan = node_cast<PlanAddColumn>(static_cast<Node*>(stmt->current_plan));
    // No back-end operation receives the table constraints of an ALTER
    // TABLE: adding the columns without them would report a UNIQUE or CHECK
    // as made that nothing keeps.
    if (plan->constraints && ListCount(plan->constraints) > 0)
        return post_error(stmt->diag, diag_state::alter_table_constraints);
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    int32_t result = KDX_SUCCESS;
    if (plan->new_columns) {
        ColumnDefinition* columns = nullptr;
        int32_t count = 0;
        const bool built = build_definitions(stmt, call, plan->new_columns, &columns, &count,
                                             [](ColumnDefinition&, const PlanColumnDef*) {});
        if (built) result = DALAddColumn(call.iterator(), &plan->table, count, columns);
        release_defaults(call, columns, count);
        if (!built) return EXEC_ERROR;
        if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) return mapped(stmt, result);
    }
    if (plan->primary_key) {
        ColumnDefinition* keys = nullptr;
        int32_t count = 0;
        // Name-only entries.
        const bool built = build_columns(call, plan->primary_key, &keys, &count,
                                         [](ColumnDefinition& c, const PlanColumnDef* d) {
                                             copy_bounded(c.name, d->name);
                                             return true;
                                         });
        if (!built) return EXEC_ERROR;
        DALResetIterator(call.iterator());
        result = DALAddPrimaryKey(call.iterator(), &plan->table, count, keys, 0, 0);
    }
    return mapped(stmt, result);
}

// Views are never stored: the compiler refuses CREATE VIEW and DROP VIEW,
// and a plan that still reached here fails as the view store would.
int exec_create_view(Statement* stmt) {
    return post_error(stmt->diag, diag_state::general, "Unable to create view");
}

int exec_drop_view(Statement* stmt) { return post_error(stmt->diag, diag_state::general, "Unable to drop view"); }

int exec_commit(Statement* stmt) {
    return stmt->connection->services.end_transaction(stmt->connection, SQL_COMMIT, stmt);
}
int exec_rollback(Statement* stmt) {
    return stmt->connection->services.end_transaction(stmt->connection, SQL_ROLLBACK, stmt);
}

int exec_create_user(Statement* stmt) {
    PlanCreateUser* plan = node_cast<PlanCreateUser>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    return mapped(stmt, DALCreateUser(call.iterator(), const_cast<char*>(plan->user), const_cast<char*>(plan->password),
                                plan->link));
}

int exec_drop_user(Statement* stmt) {
    PlanDropUser* plan = node_cast<PlanDropUser>(static_cast<Node*>(stmt->current_plan));
    ddl_call call(stmt);
    if (!call.ready()) return EXEC_ERROR;
    return mapped(stmt, DALDropUser(call.iterator(), const_cast<char*>(plan->user), nullptr, plan->link));
}
