// The editor's start-up sequence.
#include "startup.h"
#include "command_line.h"
#include "dsn_reader.h"
#include "schema_store.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The messages' %s and %i pieces, formatted into a bounded text.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 2047 characters is cut, because vsnprintf writes at most the buffer's size
// including the closing null. The separate declaration carries the format attribute, so the
// compiler can check the arguments against the pattern; a std::string has to be passed as c_str().
std::string format(const char* pattern, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// The unsuccessful exits of run_startup return through here with an empty window title. The user
// has already seen a message or answered a question by then.
startup_result fail(startup_status status) { return {status, {}}; }

// The connection failure's box, or the view-only question; true when the
// start-up goes on (view-only chosen).
bool report_connection(DBINFO& info, const connect_report& report, prompter& ui) {
    std::string text;
    // When both connections fail, the schema's line replaces the database's line in text, while
    // detail still lists both errors.
    if (!report.data_connected)
        text = info.database.empty() ? "No database name given."
                                     : format("Could not connect to Database - '%s'", info.database.c_str());
    if (!report.schema_connected)
        text = info.schema_database.empty()
                   ? "No schema name given."
                   : format("Could not connect to Schema - '%s'", info.schema_database.c_str());
    // View-only needs the data connection, so a missing schema name leads to the question only
    // when the data side answered. Otherwise the error box below ends the start-up.
    if (info.schema_database.empty() && report.data_connected) {
        if (!ui.ask("A schema name is not defined for the datasource.",
                    "Press 'Yes' to view the data anyway or \npress 'No' to go back and add a schema name?"))
            return false;
        // run_startup reads this mode after the true return: it then loads the view-only catalog
        // and skips the schema validation.
        info.mode = MODE_VIEW_ONLY;
        return true;
    }
    std::string detail;
    // Empty errors are left out, so a failure on one side alone adds one "MongoDB Error:" line.
    for (const std::string* e : {&report.data_error, &report.schema_error})
        if (!e->empty()) detail += "MongoDB Error:" + *e + "\n";
    detail += std::string("\n") + press_ok_to_exit;
    ui.error(text, detail);
    return false;
}

} // namespace

// Answering No is a normal end and gives 0, a refused command line gives 2 and a failure gives 1.
// The switch has no default, so compilers that warn about unhandled enumerators can point at a
// newly added status; until it gets a case it yields 1.
int startup_exit_code(startup_status status) {
    switch (status) {
    case startup_status::ready:
    case startup_status::declined: return 0;
    case startup_status::usage: return 2;
    case startup_status::refused: break;
    }
    return 1;
}

startup_result run_startup(const std::vector<std::string>& arguments, std::istream& secrets, DBINFO& info,
                           prompter& ui) {
    SchemaStore::initDriver();
    // Edit is the starting mode, set before the steps that receive info. report_connection may
    // change it to view-only. Nothing in this function sets read-only, so the read-only tests
    // below see what a called step left in info.
    info.mode = MODE_EDIT;
    if (!parse_command_line(arguments, info, secrets)) {
        ui.error(usage_text(), press_ok_to_exit);
        return fail(startup_status::usage);
    }
    if (!info.dsn.empty()) {
        int code = DSN_LOOKUP_OK;
        if (!lookup_dsn(info, &code)) {
            ui.error(code == DSN_NOT_OURS ? "Datasource not compatible with the Tervale MongoDB Driver."
                                          : "Datasource not found.",
                     press_ok_to_exit);
            return fail(startup_status::refused);
        }
    }
    // Zero counts as "not given". This runs after the command line and the data-source look-up, so
    // a nonzero size left by either one is kept.
    if (info.preview_size == 0) info.preview_size = 100;
    info.legacy_listing = false;

    // From the first connection to the loaded catalog the servers may take
    // their time to answer (a server that does not answer, the whole
    // selection time-out).
    struct busy_while_reaching {
        prompter& ui;
        // The destructor ends the waiting state on every return below, the early ones included.
        // Error boxes and questions on the way are therefore shown before idle is called.
        ~busy_while_reaching() { ui.idle(); }
    } reaching{ui};
    ui.busy("Connecting to " + (info.server.empty() ? std::string("the server") : info.server) + " ...");

    connect_report report;
    // report_connection runs only when connecting failed, and its true return means the user chose
    // view-only.
    if (!SchemaStore::connectDatabases(info, &report) && !report_connection(info, report, ui))
        return fail(info.schema_database.empty() && report.data_connected ? startup_status::declined
                                                                          : startup_status::refused);

    startup_result result{startup_status::ready, editor_title};
    if (info.mode == MODE_VIEW_ONLY) {
        int code = SCHEMA_OK;
        if (!SchemaStore::loadViewOnlyCatalog(info, &code)) {
            ui.error(format("The database %s cannot be viewed. (error %i).", info.database.c_str(), code),
                     press_ok_to_exit);
            return fail(startup_status::refused);
        }
        result.window_title = std::string(editor_title) + " (View Only Mode)";
        return result;
    }

    int code = SCHEMA_OK;
    if (!SchemaStore::validateSchema(info, &code)) {
        const char* schema = info.schema_database.c_str();
        // The remedies below create or change the schema, so read-only mode stops here whatever
        // the code is.
        if (info.mode == MODE_READ_ONLY) {
            ui.error(format("The schema '%s' is currently unavailable in 'read-only' mode.", schema),
                     format("Possibly needs creating or updating.<br><br>%s", press_ok_to_exit));
            return fail(startup_status::refused);
        }
        // Stays SCHEMA_OK unless a synchronisation runs, so creating a schema or ignoring a
        // difference passes the check after the switch.
        int update = SCHEMA_OK;
        switch (code) {
        case SCHEMA_NO_COLLECTIONS:
        case SCHEMA_INVALID: {
            if (!ui.ask(format("The schema '%s' does not exist or may be invalid.", schema),
                        "Press 'Yes' to create a new schema or press 'No' to exit."))
                return fail(startup_status::declined);
            int created = SCHEMA_OK;
            if (!SchemaStore::createSchema(info, &created)) {
                ui.error(format("The schema '%s' could not be created (error %i).", schema, created),
                         press_ok_to_exit);
                return fail(startup_status::refused);
            }
            break;
        }
        case SCHEMA_SAME_DATABASE:
            ui.error("The Schema and the Database cannot be the same database.",
                     "In the DSN, either the Server and Schema Server, or the Database and Schema Database, must be "
                     "different.");
            return fail(startup_status::refused);
        case SCHEMA_FOREIGN:
            ui.error(format("The schema '%s' contains non-schema data or collections and cannot be used.", schema),
                     press_ok_to_exit);
            return fail(startup_status::refused);
        case SCHEMA_UNMAPPED_COLLECTIONS:
            // No continues with the schema unchanged, unlike the missing collections below, where
            // No ends the start-up.
            if (ui.ask("Collections exist in the database that are not referenced in the schema.",
                       "Press 'Yes' to add them to the schema or\npress 'No' to ignore them."))
                update = SchemaStore::synchronizeSchema(info, code);
            break;
        case SCHEMA_MISSING_COLLECTIONS:
            if (!ui.ask("Collections are referenced in the schema that do not exist in the database.",
                        "Press 'Yes' to remove these references from the schema or \npress 'No' to exit."))
                return fail(startup_status::declined);
            update = SchemaStore::synchronizeSchema(info, code);
            break;
        case SCHEMA_BOTH_DIFFER:
            if (ui.ask("The database and the schema do not match each other.",
                       "Press 'Yes' to synchronise the schema with the database."))
                update = SchemaStore::synchronizeSchema(info, code);
            break;
        default:
            ui.error(format("General Error : %i", code), "Occurred during Schema Validation.");
            return fail(startup_status::refused);
        }
        if (update != SCHEMA_OK) {
            ui.error(format("Schema update failed, (error %i).", update), press_ok_to_exit);
            return fail(startup_status::refused);
        }
    }
    if (info.mode == MODE_READ_ONLY) result.window_title = std::string(editor_title) + " (Read Only Mode)";
    else result.window_title = std::string(editor_title) + " (Edit Mode)";
    // Loaded last, so that the catalog is read after any creation or synchronisation of the
    // schema.
    SchemaStore::loadCatalog(info);
    return result;
}
