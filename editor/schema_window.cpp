/*
 * Runs the editor's window: a tree of tables and virtual tables, a paged grid of the current
 * table's columns, and a sample of its data. Choosing an item settles unsaved edits, moves the
 * current names in DBINFO, loads columns_ through SchemaStore, and fills the grid and then the
 * sample, which is built from the grid. columns_ holds the whole table while the grid holds one
 * page, so updateColumnsFromGrid must merge a page back before its edited rows are thrown away.
 * edited_ marks changes that are still only in the grid, pending_ those merged into columns_ but
 * not yet saved. Changes made by the code itself run under tree_quiet_, loading_ or blocked
 * signals, so that they do not pass for the user's.
 */
#include "schema_window.h"

#include "schema_dump.h"
#include "screen_fit.h"
#include "schema_store.h"
#include "ui_schema.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Given to each QTreeWidgetItem as its type and read back with type(), since text alone cannot
// tell a table from a virtual table of the same name. Tables hang under a catalog and virtual
// tables under their table; clicked_on_Tree builds the qualified name by walking up those parents.
enum tree_type { ITEM_CATALOG = 0, ITEM_TABLE = 2, ITEM_VIRTUAL = 3 };
// The order must match the ten titles setColumnHeaders gives for view 0. Length, precision and
// scale must also stay next to each other, because checkEditedCell picks its warning by the
// distance from C_LENGTH. The driver view has five columns of its own and is read by plain numbers
// instead.
enum grid_column {
    C_SQL_NAME = 0, C_SQL_TYPE, C_INDEX, C_MONGO_NAME, C_MONGO_TYPE, C_LENGTH, C_PRECISION, C_SCALE, C_HIDE, C_VIRTUAL
};

// Joined by literal concatenation, so TV_PRODUCT_VERSION has to expand to a string literal.
const char version_text[] = "Version " TV_PRODUCT_VERSION;
const char build_text[] = "Built on " __DATE__;
// Both names of a freshly inserted row. findNewColumnRow recognises the row by this text, which is
// how the grid is kept to one unnamed column at a time.
const char new_column[] = "New Column";

struct type_name {
    const char* name;
    int32_t code;
};
// The choices of each SQL type drop-down, in this order. The names are also compared as plain
// text, for instance in has_length and in the tests for SQL_NUMERIC, so renaming one here means
// changing those places too.
const type_name sql_types[] = {
    {"SQL_BIGINT", -5}, {"SQL_BINARY", -2}, {"SQL_BIT", -7}, {"SQL_DOUBLE", 8}, {"SQL_INTEGER", 4},
    {"SQL_NUMERIC", 2}, {"SQL_SMALLINT", 5}, {"SQL_TINYINT", -6}, {"SQL_TYPE_TIMESTAMP", 93}, {"SQL_VARCHAR", 12},
    {"SQL_LONGVARCHAR", -1}, {"SQL_WVARCHAR", -9}, {"SQL_WLONGVARCHAR", -10},
};
// The codes are BSON element types. "Array" is tested both by this name and by its code 4 to
// decide whether a row may become a virtual table.
const type_name mongo_types[] = {
    {"Array", 4}, {"BinaryData", 5}, {"Bool", 8}, {"Date", 9}, {"NumberDouble", 1},
    {"NumberInt32", 16}, {"NumberLong64", 18}, {"Object", 3}, {"OID", 7}, {"String", 2},
};

// Both directions go through UTF-8, so names outside ASCII keep their characters between DBINFO
// and the widgets.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Codes the combo boxes do not offer. Sampling proposes some of them
// (SQL_VARBINARY for binary data, a timestamp's BSON type) and the schema
// database may hold any; such a column gets its own code as an extra item,
// so that saving its page keeps it.
const type_name other_sql_types[] = {
    {"SQL_CHAR", 1}, {"SQL_DECIMAL", 3}, {"SQL_FLOAT", 6}, {"SQL_REAL", 7}, {"SQL_TYPE_DATE", 91},
    {"SQL_TYPE_TIME", 92}, {"SQL_VARBINARY", -3}, {"SQL_LONGVARBINARY", -4}, {"SQL_WCHAR", -8}, {"SQL_GUID", -11},
};
const type_name other_mongo_types[] = {
    {"Undefined", 6}, {"Null", 10}, {"Regex", 11}, {"JavaScript", 13}, {"Timestamp", 17}, {"NumberDecimal", 19},
};

// Names a code the drop-down does not offer. Among the BSON types, 19 gives "NumberDecimal", while
// a code in neither list, say 127, gives "BSON type 127", a form code_of can turn back into the
// number.
template <size_t M> QString other_name(const type_name (&others)[M], int32_t code, const char* generic) {
    for (const type_name& t : others)
        if (t.code == code) return t.name;
    return QString("%1 %2").arg(generic).arg(code);
}

// The way back from a label to its code, trying the offered names, then the other names, then the
// generic form. "SQL type 200" loses the prefix "SQL type " and yields 200. Text that fits none of
// these, an empty cell included, yields the fallback.
template <size_t N, size_t M>
int32_t code_of(const type_name (&types)[N], const type_name (&others)[M], const QString& name, const char* generic,
                int32_t fallback) {
    for (const type_name& t : types)
        if (name == t.name) return t.code;
    for (const type_name& t : others)
        if (name == t.name) return t.code;
    const QString prefix = QString(generic) + " ";
    if (name.startsWith(prefix)) {
        bool ok = false;
        const int32_t code = name.mid(prefix.size()).toInt(&ok);
        if (ok) return code;
    }
    return fallback;
}

// Drawn by the platform's style with the window's font: as wide as its
// longest name, its list as wide as that and with the style's highlight.
template <size_t N> QComboBox* type_combo(const type_name (&types)[N]) {
    auto* combo = new QComboBox;
    combo->setFrame(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The code goes along as the item's data, which is what select_type searches; the position in
    // the list has no meaning of its own.
    for (size_t i = 0; i < N; ++i) combo->addItem(types[i].name, types[i].code);
    return combo;
}

// Selects the item of `code`, adding it when the list lacks it.
template <size_t M>
void select_type(QComboBox* combo, const type_name (&others)[M], const char* generic, int32_t code) {
    int index = combo->findData(code);
    if (index < 0) {
        // The extra item is added to this one drop-down; those of other rows keep the standard
        // list.
        combo->addItem(other_name(others, code, generic), code);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// The types whose columns the driver describes with the length the schema
// holds: the character types and the variable-length binary type.
bool has_length(const QString& sql_type) {
    return sql_type == "SQL_VARCHAR" || sql_type == "SQL_WVARCHAR" || sql_type == "SQL_LONGVARCHAR" ||
           sql_type == "SQL_WLONGVARCHAR" || sql_type == "SQL_VARBINARY";
}

// The check boxes sit inside a container that gives them their margin, so cellWidget returns the
// container and not the box. A cell without a container gives null, which the callers read as "not
// ticked".
QCheckBox* box_in(QWidget* container) { return container ? container->findChild<QCheckBox*>() : nullptr; }

// The number a cell's text begins with; 0 when it begins with none.
int32_t leading_number(const QString& text) {
    const std::string t = s(text);
    // strtol also takes a sign, so "-5" comes back as -5; updateColumnsFromGrid raises such a
    // length to 0 before storing it as unsigned.
    return static_cast<int32_t>(std::strtol(t.c_str(), nullptr, 10));
}

// Black is set as well as red, so a cell that passes again loses its earlier mark. Changing the
// colour changes the item and would emit itemChanged, which is why validateEdit blocks the grid's
// signals before any check runs.
void colour(QTableWidgetItem* item, bool red) { item->setForeground(red ? QColor(255, 0, 0) : QColor(0, 0, 0)); }

// While the window itself changes the tree's items or its current item,
// the change is no choice of the user's to load.
struct quiet_tree {
    // A counter and not a flag, because guards nest: clicked_on_Tree holds one while
    // resetMenuVirtualTables takes another. The inner destructor brings the depth from 2 to 1, so
    // the tree stays quiet until the outer one ends.
    int& depth;
    explicit quiet_tree(int& d) : depth(d) { ++depth; }
    ~quiet_tree() { --depth; }
};

} // namespace

Schema::Schema(DBINFO& info, const QString& title, QWidget* parent, box_fn boxes)
    : QMainWindow(parent), info_(info), ui_(std::make_unique<Ui_Schema>()), boxes_(std::move(boxes)),
      clock_([] { return std::time(nullptr); }) {
    // Creates the widgets, so it has to precede everything below that reaches through ui_.
    ui_->setupUi(this);
    setWindowTitle(title);
    fitGridPage();
    ui_->viewMode->hide();
    ui_->pushButtonDump->hide();
    // Each widget is connected once, here or where it is made.
    // A press with the mouse, and the arrow keys: whichever item becomes the
    // current one is loaded (loading one that is shown already does nothing).
    connect(ui_->treeWidget, &QTreeWidget::itemPressed, this, &Schema::clicked_on_Tree);
    connect(ui_->treeWidget, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (tree_quiet_ == 0) clicked_on_Tree(item, 0);
    });
    connect(ui_->viewMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Schema::VTViewModeChanged);
    connect(ui_->tableWidget, &QTableWidget::itemChanged, this, [this] { validateEdit(); });
    setTableTitle();
    // Comes last because it may choose and load the first table at once, which needs the row
    // heights and the widgets set up above.
    buildTree();
}

// Defined here, where Ui_Schema is a complete type, as the unique_ptr must be able to delete it.
Schema::~Schema() = default;

// Rows as high as a type drop-down in the window's font. The first window
// asks for a grid high enough for a whole page of them; a screen too low
// for that gets a window of its height, in which the grid and the sample
// share what is left and scroll, the buttons below them in reach.
void Schema::fitGridPage() {
    QTableWidget* grid = ui_->tableWidget;
    // Never shown; made only to ask the style how high a drop-down is. Being a child of the grid
    // it takes the grid's font, so the answer fits the real cells.
    QComboBox probe(grid);
    probe.setFrame(false);
    probe.addItem("SQL_TYPE_TIMESTAMP");
    // A cell is its row less the grid line.
    const int row_height =
        std::max(probe.sizeHint().height(), grid->fontMetrics().height() + 4) + (grid->showGrid() ? 1 : 0);
    // Both grids get the same height as default and as minimum, so that no row can be made too low
    // for its drop-down.
    for (QTableWidget* table : {grid, ui_->dataWidget}) {
        table->verticalHeader()->setMinimumSectionSize(row_height);
        table->verticalHeader()->setDefaultSectionSize(row_height);
    }
    // The header's height once it holds a title (it has none yet).
    grid->setColumnCount(1);
    grid->setHorizontalHeaderLabels({"SQL Name"});
    const int header_height = grid->horizontalHeader()->sizeHint().height();
    grid->setColumnCount(0);
    // The height the grid needs besides its rows: the header, the frame above and below, and room
    // for a horizontal scroll bar.
    const int chrome = header_height + 2 * grid->frameWidth() + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int page_height = chrome + rows_per_page_ * row_height;
    // What the grid and the sample keep on any screen: a few rows.
    const int least = chrome + 3 * row_height;
    ui_->dataWidget->setMinimumHeight(chrome + 2 * row_height);
    grid->setMinimumHeight(page_height);
    // As wide as the window was drawn, or as its contents need.
    const QSize wanted(std::max(width(), sizeHint().width()), sizeHint().height());
    const int over = wanted.height() - tvscreen::largest_size(this).height();
    // Only the excess is taken from the grid, and never below the least height. If the window
    // wants 900 pixels and the screen allows 800, a page height of 700 becomes 600; with an excess
    // of 650 and a least height of 140, it would stop at 140.
    if (over > 0) grid->setMinimumHeight(std::max(least, page_height - over));
    tvscreen::fit_to_screen(this, wanted);
}

QTreeWidget* Schema::tree() const { return ui_->treeWidget; }

// Text that names no type gives -1, the code listed above for SQL_LONGVARCHAR.
int32_t Schema::sqlTypeCode(const QString& name) { return code_of(sql_types, other_sql_types, name, "SQL type", -1); }

// Text that names no type gives 6, the code listed above for Undefined.
int32_t Schema::mongoTypeCode(const QString& name) {
    return code_of(mongo_types, other_mongo_types, name, "BSON type", 6);
}

// ---- tree, titles, progress ----

void Schema::buildTree() {
    // Kept quiet because the first table becomes the current item while the tree is still being
    // filled; addTableItems loads that table itself.
    const quiet_tree quiet_items(tree_quiet_);
    QTreeWidget* tree = ui_->treeWidget;
    tree->clear();
    tree->setColumnCount(1);
    for (const auto& catalog : info_.catalog.catalogs) {
        auto* item = new QTreeWidgetItem(tree, QStringList(q(catalog.name)), ITEM_CATALOG);
        item->setExpanded(true);
        // Must be set before the tables are added, since addTableItems passes the current catalog
        // on when it loads their columns.
        if (info_.current_catalog.empty()) info_.current_catalog = catalog.name;
        for (const auto& schema : catalog.schemas) addTableItems(item, schema.name, schema.tables);
    }
}

void Schema::addTableItems(QTreeWidgetItem* catalog_item, const std::string& schema,
                           const std::vector<std::string>& tables) {
    if (info_.current_schema.empty()) info_.current_schema = schema;
    for (const std::string& table : tables) {
        auto* item = new QTreeWidgetItem(catalog_item, QStringList(q(table)), ITEM_TABLE);
        item->setExpanded(true);
        // A view-only session has no schema documents to read, so its tables start without
        // virtual-table items.
        if (info_.mode != MODE_VIEW_ONLY) {
            // The store's persistence functions work on the table DBINFO names as current, so the
            // name is lent for the call and then put back. Without that, the test for an empty
            // current table below would fail for the first table and nothing would be chosen at
            // the start.
            const std::string kept = info_.current_table;
            info_.current_table = table;
            std::vector<std::string> names;
            SchemaStore::loadColumns(info_, info_.current_catalog, info_.current_schema, table, &names);
            for (const std::string& name : names)
                new QTreeWidgetItem(item, QStringList(q(name)), ITEM_VIRTUAL);
            info_.current_table = kept;
        }
        item->setExpanded(true);
        // True for the first table only, and only when none was set beforehand. Selecting the item
        // loads nothing while the tree is quiet, hence the direct call.
        if (info_.current_table.empty()) {
            info_.current_table = table;
            ui_->treeWidget->setCurrentItem(item);
            clicked_on_Tree(item, 0);
        }
    }
}

void Schema::setTableTitle() {
    // The labels take rich text for the bold names, so each name is escaped; otherwise a name
    // holding "<" would be read as markup.
    ui_->labelCurrentSchema->setText(
        "Schema : <b>" + (info_.mode == MODE_VIEW_ONLY ? QString("None") : q(info_.schema_database)).toHtmlEscaped() +
        "</b>");
    if (info_.current_virtual.empty())
        ui_->tableTitle->setText("Table : <b>" + q(info_.current_table).toHtmlEscaped() + "</b>");
    else
        ui_->tableTitle->setText("Virtual Table : <b>" + q(info_.current_table).toHtmlEscaped() + "</b>_<b>" +
                                 q(info_.current_virtual).toHtmlEscaped() + "</b>");
    ui_->treeWidget->setHeaderLabel(q(info_.database));
}

void Schema::showProgress(const char* text) {
    ui_->errorMsg->setText(text);
    // Lets the label paint before the caller starts work that blocks the event loop. Other waiting
    // events are handled here as well, so slots of this window may run before the function
    // returns.
    QCoreApplication::processEvents();
}

void Schema::showStoreMessages() {
    std::vector<DBINFO::message> messages;
    // The list is emptied before the first box opens, so each message is shown once, and one that
    // arrives while a box is open waits for the next call without disturbing this loop.
    messages.swap(info_.messages);
    for (const DBINFO::message& m : messages) boxes_(q(m.text), q(m.detail), QMessageBox::Ok, QMessageBox::Ok);
}

bool Schema::isTableItem(const QTreeWidgetItem* item) const { return item && item->type() == ITEM_TABLE; }

// Searches by the name in DBINFO and not by the tree's current item, because the tree may already
// stand on the newly chosen item while the table being left is still the one to work on. The text
// may also match a catalog or a virtual table, so the type decides. Null when there is no match.
QTreeWidgetItem* Schema::findTableItem() const {
    const QList<QTreeWidgetItem*> found =
        ui_->treeWidget->findItems(q(info_.current_table), Qt::MatchExactly | Qt::MatchRecursive, 0);
    for (QTreeWidgetItem* item : found)
        if (item->type() == ITEM_TABLE) return item;
    return nullptr;
}

// ---- choosing an item ----

void Schema::clicked_on_Tree(QTreeWidgetItem* item, int column) {
    // Held for the whole call: the steps below delete and recreate virtual-table items and move
    // the current item, and each such move would otherwise start another load from inside this
    // one.
    const quiet_tree quiet_items(tree_quiet_);
    if (!item || item->type() == ITEM_CATALOG) return;
    QString qualified, chosen_virtual;
    // For the virtual table "items" of "orders" in catalog "shop", qualified becomes "shop.orders"
    // and chosen_virtual "items"; for the table itself chosen_virtual stays empty.
    if (item->type() == ITEM_VIRTUAL) {
        if (!item->parent() || !item->parent()->parent()) return;
        qualified = item->parent()->parent()->text(column) + "." + item->parent()->text(column);
        chosen_virtual = item->text(column);
    } else {
        if (!item->parent()) return;
        qualified = item->parent()->text(column) + "." + item->text(column);
    }
    // A mouse press can arrive here twice, as a press and as a change of the current item, and the
    // second call ends at this test. A change of view concerns the same item and so has to pass.
    if (s(qualified) == info_.current_qualified && s(chosen_virtual) == info_.current_virtual && !info_.view_change)
        return;
    showProgress("Loading Data: In progress, please wait ...");
    if (!info_.view_change) {
        // Another item starts in the first view. Without the blocker, resetting the drop-down
        // would call VTViewModeChanged and come back here with the load half done.
        const QSignalBlocker quiet(ui_->viewMode);
        ui_->viewMode->setCurrentIndex(0);
    }
    // Must run while DBINFO still names the item being left, as that is what gets saved. It may
    // delete the chosen item while rebuilding the table's children, so only the returned pointer
    // may be used afterwards.
    if (info_.mode == MODE_EDIT || item->type() == ITEM_TABLE) {
        item = schema_changed(item);
        if (!item || item->type() == ITEM_CATALOG) {
            ui_->errorMsg->clear();
            return;
        }
    }
    // Outside edit mode nothing is saved. Leaving for another table puts the virtual-table items
    // back as they were loaded; moving between a table and its virtual tables merges the page into
    // columns_, so that trial edits remain visible.
    if (info_.mode != MODE_EDIT) {
        if (s(qualified) != info_.current_qualified) resetMenuVirtualTables();
        else if (edited_ || pending_) updateColumnsFromGrid(false);
    }
    clearGrids();
    // The names are read again from the item and not taken from qualified, since schema_changed
    // may have returned the parent table in place of a virtual table that no longer exists.
    if (item->type() == ITEM_VIRTUAL && item->parent() && item->parent()->parent()) {
        info_.current_catalog = s(item->parent()->parent()->text(column));
        info_.current_table = s(item->parent()->text(column));
        info_.current_virtual = s(item->text(column));
    } else if (item->parent()) {
        info_.current_catalog = s(item->parent()->text(column));
        info_.current_table = s(item->text(column));
        info_.current_virtual.clear();
    }
    // The tree has no level for schemas, so the name cannot be read from the item.
    info_.current_schema = "dbo";
    const std::string now_qualified = info_.current_catalog + "." + info_.current_table;
    // Compared before current_qualified is overwritten. For the same table loadTable keeps
    // columns_ and only fills the grid again; another table is read afresh.
    const bool same = now_qualified == info_.current_qualified;
    info_.current_qualified = now_qualified;
    loadTable(q(info_.current_table), q(info_.current_virtual), 1, same);
    setTableTitle();
    pending_ = false;
    ui_->pushButtonDump->hide();
    if (!info_.dump_file.empty()) {
        if (info_.mode == MODE_VIEW_ONLY) ui_->pushButtonDump->setText("Dump View");
        ui_->pushButtonDump->show();
    }
    ui_->viewMode->setVisible(!info_.current_virtual.empty());
    // Has to follow loadTable, because the sample takes its columns from the rows now in the grid.
    refreshData();
    ui_->errorMsg->clear();
    QCoreApplication::processEvents();
}

void Schema::VTViewModeChanged(int) {
    QTreeWidgetItem* item = ui_->treeWidget->currentItem();
    if (!item) return;
    // Lets clicked_on_Tree accept an item that is already shown and leave the chosen view alone.
    // It is cleared afterwards so that a later press on the same item does nothing again.
    info_.view_change = true;
    clicked_on_Tree(item, 0);
    info_.view_change = false;
}

// Settles unsaved edits before the current item is left and returns the item to go on with, which
// may differ from the one passed in. Exit, close and dump pass null, as they choose no new item.
QTreeWidgetItem* Schema::schema_changed(QTreeWidgetItem* item) {
    if (info_.mode == MODE_VIEW_ONLY) return item;
    // Edits in this mode are never saved, so nothing is asked and the tree simply returns to the
    // loaded virtual tables.
    if (info_.mode == MODE_READ_ONLY) {
        resetMenuVirtualTables();
        return item;
    }
    if (!edited_ && !pending_) return item;
    const QString what = info_.current_virtual.empty()
                             ? QString("table '%1'").arg(q(info_.current_table))
                             : QString("virtual table '%1.%2'").arg(q(info_.current_table), q(info_.current_virtual));
    const QMessageBox::StandardButton answer =
        boxes_(QString("Schema for %1 was edited.").arg(what), "Do you want to save any changes made?",
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Saving and dropping both rebuild the virtual-table items of the
    // current table; a chosen one is found again by its parent and text.
    QTreeWidgetItem* parent = nullptr;
    QString text;
    if (item && item->type() == ITEM_VIRTUAL) {
        // The item may be deleted by the rebuild, but its parent stays, since only the children of
        // a table item are replaced. Parent and text are therefore enough to find its successor.
        parent = item->parent();
        text = item->text(0);
    }
    if (answer == QMessageBox::Yes) saveSchema();
    else resetMenuVirtualTables();
    if (answer == QMessageBox::Yes && !parent) return item ? item : ui_->treeWidget->currentItem();
    if (parent) {
        QTreeWidgetItem* child = nullptr;
        for (int i = 0; i < parent->childCount() && !child; ++i)
            if (parent->child(i)->text(0) == text) child = parent->child(i);
        // If the chosen virtual table was unticked and is gone from the rebuilt items, its table
        // is chosen instead.
        QTreeWidgetItem* chosen = child ? child : parent;
        ui_->treeWidget->setCurrentItem(chosen);
        chosen->setSelected(true);
        if (child) parent->setSelected(false);
        return chosen;
    }
    return item;
}

// Rebuilds the table's children from virtual_names_, the list last loaded or rebuilt, so virtual
// tables ticked since then disappear and unticked ones return.
void Schema::resetMenuVirtualTables() {
    const quiet_tree quiet_items(tree_quiet_);
    QTreeWidgetItem* table = findTableItem();
    if (!table) return;
    const bool current_was_child = ui_->treeWidget->currentItem() && ui_->treeWidget->currentItem()->parent() == table;
    // The current item must leave the children before they are deleted, or Qt would pick a new
    // current item by itself.
    if (current_was_child) ui_->treeWidget->setCurrentItem(table);
    while (table->childCount() > 0) delete table->takeChild(table->childCount() - 1);
    for (const std::string& name : virtual_names_) new QTreeWidgetItem(table, QStringList(q(name)), ITEM_VIRTUAL);
}

// The counterpart of resetMenuVirtualTables: it takes the names from the is_virtual flags in
// columns_ and makes them the new list to return to. The current item comes back because it may
// have moved from a child to the table, which updateColumnsFromGrid checks.
QTreeWidgetItem* Schema::rebuildMenuVirtualTables() {
    const quiet_tree quiet_items(tree_quiet_);
    QTreeWidgetItem* table = findTableItem();
    virtual_names_.clear();
    for (const db_column_t& c : columns_)
        if (c.is_virtual) virtual_names_.push_back(c.sql_name);
    if (table) {
        QTreeWidgetItem* current = ui_->treeWidget->currentItem();
        if (current && current->parent() == table) ui_->treeWidget->setCurrentItem(table);
        while (table->childCount() > 0) delete table->takeChild(table->childCount() - 1);
        for (const std::string& name : virtual_names_)
            new QTreeWidgetItem(table, QStringList(q(name)), ITEM_VIRTUAL);
    }
    // With the list empty, the next resetMenuVirtualTables removes the items again; a view-only
    // session stores no virtual tables.
    if (info_.mode == MODE_VIEW_ONLY) virtual_names_.clear();
    return ui_->treeWidget->currentItem();
}

// ---- saving, paging, buttons ----

void Schema::saveSchema() {
    // saveColumns writes columns_, so edits still in the grid have to be merged first. Changes
    // that are only pending are there already.
    if (edited_) updateColumnsFromGrid(true);
    showProgress("Saving Schema: In progress, please wait ...");
    SchemaStore::saveColumns(info_, columns_);
    ui_->errorMsg->clear();
    QCoreApplication::processEvents();
    edited_ = pending_ = false;
    showStoreMessages();
}

void Schema::on_pushButtonSave_clicked() {
    if (boxes_("Save current schema?", "", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    saveSchema();
    clearGrids();
    // Read back from the store with keep false, so the grid shows what was stored, on the page the
    // user was on.
    loadTable(q(info_.current_table), q(info_.current_virtual), current_page_, false);
    refreshData();
}

void Schema::turnPage(int page) {
    if (edited_) {
        // The page is merged before its rows are cleared. The mark moves from edited_ to pending_
        // because finishLoad resets edited_, and the question about saving would otherwise never
        // come. The reload then keeps columns_, which holds the only copy of these changes.
        updateColumnsFromGrid(false);
        edited_ = false;
        pending_ = true;
    }
    current_page_ = page;
    clearGrids();
    loadTable(q(info_.current_table), q(info_.current_virtual), current_page_, true);
    refreshData();
}

void Schema::on_pushButtonFirstPage_clicked() { turnPage(1); }
void Schema::on_pushButtonLastPage_clicked() { turnPage(page_count_); }
void Schema::on_pushButtonPageUp_clicked() { turnPage(std::max(1, current_page_ - 1)); }
// Stops at the last page: on page 3 of 3 the minimum of 3 and 4 is 3.
void Schema::on_pushButtonPageDown_clicked() { turnPage(std::min(page_count_, current_page_ + 1)); }

void Schema::on_pushButtonAbout_clicked() { boxes_(version_text, build_text, QMessageBox::Ok, QMessageBox::Ok); }

void Schema::on_pushButtonExit_clicked() {
    schema_changed(nullptr);
    QCoreApplication::quit();
}

void Schema::closeEvent(QCloseEvent* event) {
    // The window closes whichever answer is given; the call only decides whether the edits are
    // saved first.
    schema_changed(nullptr);
    event->accept();
}

void Schema::on_pushButtonDump_clicked() {
    // Taken before any question is asked, so the time in the dump is that of the press and not of
    // the last answer.
    const std::time_t when = clock_();
    // Settled first because writeBody is handed columns_, which lacks edits that are still only in
    // the grid.
    schema_changed(nullptr);
    const QString file = q(info_.dump_file);
    if (boxes_("Dump Schema to", file + " ?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) !=
        QMessageBox::Yes)
        return;
    if (!SchemaDump::writeStart(info_)) {
        boxes_("Cannot dump schema to log file.", QString("File used was '%1'.").arg(file), QMessageBox::Ok,
               QMessageBox::Ok);
        return;
    }
    showProgress("Dump Schema: In progress, please wait ...");
    SchemaDump::writeBody(info_, columns_, when);
    ui_->errorMsg->clear();
    boxes_("Schema dumped to", file + ".", QMessageBox::Ok, QMessageBox::Ok);
}

// ---- the data sample ----

void Schema::refreshData(bool user_edit) {
    QTableWidget* data = ui_->dataWidget;
    QTableWidget* grid = ui_->tableWidget;
    while (data->rowCount() > 0) data->removeRow(data->rowCount() - 1);
    std::vector<std::vector<std::string>> rows;
    data->hide();
    // In the driver view the three grid rows become the three sample columns. Column 2 there is
    // the MongoDB name, so row 0 supplies the identity field and row 1 the array field of the
    // query.
    if (!info_.current_virtual.empty() && ui_->viewMode->currentIndex() == 1) {
        data->setColumnCount(3);
        QStringList headers;
        for (int r = 0; r < 3; ++r) headers << getCellText(r, 0);
        data->setHorizontalHeaderLabels(headers);
        for (int c = 0; c < 3; ++c)
            if (auto* h = data->horizontalHeaderItem(c)) h->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        rows = SchemaStore::virtualTableSample(info_, s(getCellText(0, 2)), s(getCellText(1, 2)));
    } else {
        // When the user names a new column while its MongoDB name is still the placeholder, that
        // name follows: typing "price" as SQL name also sets "price" here. validateEdit has
        // blocked the grid's signals by now, so writing the cell starts no second check.
        if (user_edit && grid->currentColumn() == C_SQL_NAME && grid->currentRow() >= 0 &&
            getCellText(grid->currentRow(), C_MONGO_NAME) == new_column) {
            if (QTableWidgetItem* mongo = grid->item(grid->currentRow(), C_MONGO_NAME))
                mongo->setText(getCellText(grid->currentRow(), C_SQL_NAME));
        }
        const int visible = countVisibleRows();
        data->setColumnCount(visible);
        std::vector<db_sample_column_t> columns;
        // Counts sample columns apart from grid rows, because hidden rows get none. With rows 0 to
        // 2 and row 1 hidden, row 2 fills sample column 1.
        int next = 0;
        for (int r = 0; r < grid->rowCount(); ++r) {
            if (!isRowVisible(r)) continue;
            auto* header = new QTableWidgetItem(getCellText(r, C_SQL_NAME));
            header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            db_sample_column_t c;
            const QString mongo_name = getCellText(r, C_MONGO_NAME);
            c.mongo_name = s(mongo_name);
            c.sql_type = sqlTypeCode(getCellText(r, C_SQL_TYPE));
            c.mongo_type = mongoTypeCode(getCellText(r, C_MONGO_TYPE));
            c.length = leading_number(getCellText(r, C_LENGTH));
            c.precision = leading_number(getCellText(r, C_PRECISION));
            c.scale = leading_number(getCellText(r, C_SCALE));
            // Inside a virtual table the last part of the path gives the index: "items.3" shows 3.
            if (!info_.current_virtual.empty() && mongo_name.contains('.'))
                header->setToolTip(QString("Virtual Table %1$index is : %2")
                                       .arg(q(info_.current_virtual))
                                       .arg(leading_number(mongo_name.mid(mongo_name.lastIndexOf('.') + 1))));
            data->setHorizontalHeaderItem(next++, header);
            columns.push_back(std::move(c));
        }
        // With all rows hidden there is nothing to ask for, so the collection is not read.
        if (!columns.empty())
            rows = SchemaStore::tableSample(info_, columns, info_.current_catalog, info_.current_table);
    }
    for (const std::vector<std::string>& row : rows) {
        const int r = data->rowCount();
        data->insertRow(r);
        for (size_t c = 0; c < row.size() && static_cast<int>(c) < data->columnCount(); ++c) {
            auto* cell = new QTableWidgetItem(q(row[c]));
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            data->setItem(r, static_cast<int>(c), cell);
        }
    }
    data->resizeColumnsToContents();
    data->horizontalHeader()->setStretchLastSection(true);
    data->show();
}

// ---- the column grid: loading ----

void Schema::loadTable(const QString& table, const QString& virtual_table, int page, bool keep) {
    // With keep the loaded columns and the page count stay, including edits not yet saved; without
    // it the showColumns call below reads the table again.
    if (!keep) {
        column_count_ = 0;
        current_page_ = page;
        columns_.clear();
        virtual_names_.clear();
        page_count_ = 0;
    }
    // Empties the grid and sets its columns, so it has to run before any row is added.
    setColumnHeaders(ui_->viewMode->currentIndex());
    // The driver view reads the identity and array names from columns_ and loads nothing itself,
    // so it relies on the table having been loaded in the column view before.
    if (!virtual_table.isEmpty() && ui_->viewMode->currentIndex() != 0) showVirtualTableDriverView(table, virtual_table);
    else showColumns(table, virtual_table, page, keep);
}

void Schema::setColumnHeaders(int view) {
    QTableWidget* grid = ui_->tableWidget;
    const QSignalBlocker quiet(grid);
    QStringList headers;
    if (view == 0)
        headers << "SQL Name" << "SQL Type" << "SQL Index" << "MongoDB Name" << "MongoDB Type" << "Length"
                << "Precision" << "Scale" << "Hide" << "Virtual Table";
    else
        headers << "SQL Name" << "SQL Type" << "MongoDB Name" << "MongoDB Type" << "Length";
    grid->setRowCount(0);
    grid->setColumnCount(headers.size());
    grid->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c)
        grid->horizontalHeaderItem(c)->setTextAlignment(view == 0 && c == C_HIDE ? Qt::AlignCenter
                                                                                  : Qt::AlignLeft | Qt::AlignVCenter);
    grid->resizeColumnsToContents();
}

// A table's columns, or a virtual table's share of its parent's columns
// (its array column, the fields inside it and "_id"), one page of them.
void Schema::showColumns(const QString& table, const QString& virtual_table, int page, bool keep) {
    QTableWidget* grid = ui_->tableWidget;
    beginLoad();
    if (!table.isEmpty()) {
        if (keep) {
            current_page_ = page;
        } else {
            virtual_names_.clear();
            if (info_.mode == MODE_VIEW_ONLY) columns_ = SchemaStore::discoverColumns(info_, info_.current_table);
            else
                columns_ = SchemaStore::loadColumns(info_, info_.current_catalog, info_.current_schema,
                                                    info_.current_table, &virtual_names_);
        }
        std::vector<size_t> share;
        // Holds positions in columns_ and not copies, so that the shown marks below land on the
        // real entries.
        if (virtual_table.isEmpty()) {
            for (size_t i = 0; i < columns_.size(); ++i) share.push_back(i);
        } else {
            // The tree lists a virtual table by the SQL name of its array, while membership goes
            // by the MongoDB path. The added dot matters: for "items" the field "items.qty"
            // belongs, but "items2" does not. If no column has that SQL name, only "_id" is left.
            const std::string v = s(virtual_table);
            const auto array = std::find_if(columns_.begin(), columns_.end(),
                                            [&v](const db_column_t& c) { return c.sql_name == v; });
            for (size_t i = 0; i < columns_.size(); ++i) {
                const db_column_t& c = columns_[i];
                const bool belongs = c.sql_name == "_id" ||
                                     (array != columns_.end() && (c.mongo_name == array->mongo_name ||
                                                                  c.mongo_name.rfind(array->mongo_name + ".", 0) == 0));
                if (belongs) share.push_back(i);
            }
        }
        // The marks tell updateColumnsFromGrid which entries the grid replaces, and markDuplicates
        // which ones it still has to compare. They must match the page on screen, so old marks go
        // first.
        for (db_column_t& c : columns_) c.shown = false;
        if (!share.empty()) {
            column_count_ = static_cast<int>(share.size());
            if (current_page_ == 0) current_page_ = 1;
            // Rounds up. If a page held 10 rows, 20 columns would give 19 / 10 + 1 = 2 pages and
            // 21 would give 3.
            page_count_ = (column_count_ - 1) / rows_per_page_ + 1;
        }
        const size_t first = static_cast<size_t>(rows_per_page_) * (current_page_ - 1);
        for (size_t k = first; k < share.size() && k < first + rows_per_page_; ++k) {
            // Each row goes in below the current one and becomes current itself, so the rows end
            // up in the order of share.
            addColumnRow(!virtual_table.isEmpty(), columns_[share[k]]);
            columns_[share[k]].shown = true;
        }
        grid->setCurrentCell(0, 0);
    }
    finishLoad(virtual_table.isEmpty() ? 0 : 1);
}

// Must be paired with finishLoad. Blocking the grid does not silence the drop-downs inside it,
// which emit signals of their own, so loading_ tells their handlers neither to refresh the sample
// nor to unblock the grid halfway.
void Schema::beginLoad() {
    ui_->tableWidget->hide();
    loading_ = true;
    ui_->tableWidget->blockSignals(true);
}

void Schema::finishLoad(int view) {
    QTableWidget* grid = ui_->tableWidget;
    grid->resizeColumnsToContents();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->show();
    // Adding rows sets edited_ as if the user had done it, so it is cleared once the page stands.
    edited_ = false;
    showButtons(view);
    grid->blockSignals(false);
    loading_ = false;
}

void Schema::showVirtualTableDriverView(const QString& table, const QString& virtual_table) {
    QTableWidget* grid = ui_->tableWidget;
    beginLoad();
    if (!table.isEmpty() && !virtual_table.isEmpty()) {
        // The virtual table's own name stands in for either field when columns_ has no match.
        QString id_name = virtual_table, array_name = virtual_table;
        bool id_found = false, array_found = false;
        for (const db_column_t& c : columns_) {
            if (!id_found && c.sql_name == "_id") {
                id_name = q(c.mongo_name);
                id_found = true;
            }
            if (!array_found && q(c.sql_name) == virtual_table) {
                array_name = q(c.mongo_name);
                array_found = true;
            }
        }
        // The three columns of a virtual table; for "items" they are "_id", "items$index" and
        // "items$value". The negative type codes are markers of this view, which addDriverViewRow
        // shows as "Driver Defined", and length 0 leaves the cell empty.
        addDriverViewRow("_id", 1, id_name, 7, 24);
        addDriverViewRow(virtual_table + "$index", 4, array_name, -1, 0);
        addDriverViewRow(virtual_table + "$value", 12, array_name, -2, 512);
        grid->setCurrentCell(0, 0);
    }
    finishLoad(2);
}

void Schema::addDriverViewRow(const QString& sql_name, int32_t sql_type, const QString& mongo_name,
                              int32_t mongo_type, int32_t length) {
    QTableWidget* grid = ui_->tableWidget;
    const int row = grid->currentRow() < 0 ? grid->rowCount() : grid->currentRow() + 1;
    grid->insertRow(row);
    edited_ = true;
    const QString type = sql_type == 1 ? "SQL_CHAR" : sql_type == 12 ? "SQL_VARCHAR" : sql_type == 4 ? "SQL_INTEGER" : "";
    const QString mongo = mongo_type == 7 ? "OID" : (mongo_type == -1 || mongo_type == -2) ? "Driver Defined" : "";
    const QString texts[] = {sql_name, type, mongo_name, mongo, length >= 1 ? QString::number(length) : QString()};
    for (int c = 0; c < 5; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        grid->setItem(row, c, item);
    }
    grid->setCurrentCell(row, 0);
}

void Schema::setNumberCell(int row, int column, const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    // An item that is only enabled can be neither selected nor edited, so a type without length,
    // precision or scale offers no field to type in. setItem replaces and deletes the item that
    // was there.
    item->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::ItemIsEnabled);
    ui_->tableWidget->setItem(row, column, item);
}

void Schema::addColumnRow(bool view, const db_column_t& column) {
    QTableWidget* grid = ui_->tableWidget;
    const int row = grid->currentRow() < 0 ? grid->rowCount() : grid->currentRow() + 1;
    int existing = 0;
    // Refuses a second unnamed column: findNewColumnRow returns false when the grid already has
    // one. Ordinary columns pass in any case.
    if (!findNewColumnRow(&existing) && (column.sql_name == new_column || column.mongo_name == new_column)) return;
    grid->insertRow(row);
    edited_ = true;
    grid->setItem(row, C_SQL_NAME, new QTableWidgetItem(q(column.sql_name)));

    // The combo boxes and check boxes find their row when they are used:
    // rows move when others are inserted or removed.
    QComboBox* sql_combo = type_combo(sql_types);
    grid->setCellWidget(row, C_SQL_TYPE, sql_combo);
    // Connected before the type is selected, so select_type may already call new_sqltype for this
    // row. That does no harm to the stored values, as the length, precision and scale cells do not
    // exist yet and are filled from the column further down.
    connect(sql_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, sql_combo] {
        const int r = rowOf(sql_combo, C_SQL_TYPE);
        if (r >= 0) new_sqltype(r);
    });
    select_type(sql_combo, other_sql_types, "SQL type", column.sql_type);

    auto* index = new QTableWidgetItem(column.indexes.empty() ? "" : "Yes");
    if (!column.indexes.empty()) index->setToolTip(formatToolTipText(column.indexes));
    index->setTextAlignment(Qt::AlignCenter);
    index->setFlags(Qt::ItemIsEnabled);
    grid->setItem(row, C_INDEX, index);
    grid->setItem(row, C_MONGO_NAME, new QTableWidgetItem(q(column.mongo_name)));

    QComboBox* mongo_combo = type_combo(mongo_types);
    // Selected before the signal is connected, unlike the SQL type, so that building a row does
    // not run new_mongotype.
    select_type(mongo_combo, other_mongo_types, "BSON type", column.mongo_type);
    grid->setCellWidget(row, C_MONGO_TYPE, mongo_combo);
    connect(mongo_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, mongo_combo] {
        const int r = rowOf(mongo_combo, C_MONGO_TYPE);
        if (r >= 0) new_mongotype(r);
    });

    const QString type = sql_combo->currentText();
    // Decides which number cells carry a value: SQL_VARCHAR shows only a length, SQL_NUMERIC only
    // precision and scale, SQL_INTEGER none of them.
    const bool sized = has_length(type);
    const bool numeric = type == "SQL_NUMERIC";
    setNumberCell(row, C_LENGTH, sized ? QString::number(column.length) : QString(), sized);
    setNumberCell(row, C_PRECISION, numeric ? QString::number(column.precision) : QString(), numeric);
    setNumberCell(row, C_SCALE, numeric ? QString::number(column.scale) : QString(), numeric);
    grid->setCurrentCell(row, C_SQL_NAME);

    auto* hide_container = new QWidget;
    auto* hide_layout = new QHBoxLayout(hide_container);
    auto* hide = new QCheckBox;
    hide_layout->addWidget(hide, 0, Qt::AlignLeft);
    hide_layout->setContentsMargins(10, 0, 0, 0);
    // The box says "Hide" while the column stores whether it is visible, hence the negation. The
    // handler listens to clicked, which setChecked does not emit.
    hide->setChecked(!column.visible);
    grid->setCellWidget(row, C_HIDE, hide_container);
    connect(hide, &QCheckBox::clicked, this, [this, hide_container] {
        const int r = rowOf(hide_container, C_HIDE);
        if (r >= 0) visibilityChanged(r);
    });

    // Only a top-level array, code 4 with no dot in its path, can become a virtual table. In the
    // grid of a virtual table the box is shown ticked regardless of the flag.
    if (column.mongo_type == 4 && column.mongo_name.find('.') == std::string::npos)
        setVirtualCheckBox(row, column.is_virtual || view);

    // Names and types of the identity column are fixed; its length alone can be edited, and
    // updateColumnsFromGrid takes back just that.
    if (column.mongo_name == "_id") {
        grid->item(row, C_SQL_NAME)->setFlags(Qt::ItemIsEnabled);
        grid->item(row, C_MONGO_NAME)->setFlags(Qt::ItemIsEnabled);
        sql_combo->setEnabled(false);
        mongo_combo->setEnabled(false);
        grid->item(row, C_LENGTH)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    }
    grid->setCurrentCell(row, C_SQL_NAME);
}

void Schema::setVirtualCheckBox(int row, bool checked) {
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    auto* box = new QCheckBox;
    layout->addWidget(box, 0, Qt::AlignLeft);
    layout->setContentsMargins(25, 0, 0, 0);
    box->setChecked(checked);
    // The box works only while a table is the current item. In a virtual table's grid it shows the
    // state but cannot change it.
    if (isTableItem(ui_->treeWidget->currentItem())) {
        connect(box, &QCheckBox::clicked, this, [this, container] {
            const int r = rowOf(container, C_VIRTUAL);
            if (r >= 0) virtualityChanged(r);
        });
    } else {
        box->setEnabled(false);
    }
    container->setToolTip("Enable to create Virtual Table. ");
    ui_->tableWidget->setCellWidget(row, C_VIRTUAL, container);
}

void Schema::removeVirtualCheckBox(int row) {
    // Rows without a type drop-down, such as those of the driver view, are left alone.
    if (ui_->tableWidget->cellWidget(row, C_MONGO_TYPE)) ui_->tableWidget->removeCellWidget(row, C_VIRTUAL);
}

// The reverse of cellWidget. It gives -1 when the widget is no longer in the grid, and the
// handlers then do nothing.
int Schema::rowOf(const QWidget* widget, int column) const {
    for (int r = 0; r < ui_->tableWidget->rowCount(); ++r)
        if (ui_->tableWidget->cellWidget(r, column) == widget) return r;
    return -1;
}

QString Schema::formatToolTipText(const std::vector<db_index_t>& indexes) const {
    QString text = "<table cellpadding=3><tr><th align='left'><p>SQL Index Name</p></th><th align='left'><p>Index "
                   "Key</p></th></tr>";
    // Entries not marked as loaded are left out of the table.
    for (const db_index_t& entry : indexes)
        if (entry.loaded)
            text += "<tr><td align='left'><p>" + q(entry.index_name).toHtmlEscaped() +
                    "</p></td><td align='center'><p>" + QString::number(entry.position) + "</p></td></tr>";
    return text + "</table>";
}

void Schema::showButtons(int view) {
    Ui_Schema& ui = *ui_;
    // The driver view is derived and has nothing to page, insert, remove or save, so all seven
    // buttons go off.
    if (view == 2) {
        for (QPushButton* b : {ui.pushButtonFirstPage, ui.pushButtonLastPage, ui.pushButtonPageUp,
                               ui.pushButtonPageDown, ui.pushButtonInsert, ui.pushButtonRemove, ui.pushButtonSave})
            b->setEnabled(false);
        ui.dataMsg->setText("Data Sample");
        return;
    }
    ui.pushButtonRemove->setEnabled(ui.tableWidget->rowCount() > 0);
    // All four start disabled and the position enables them: on page 1 of 3 only the next and last
    // buttons work, on page 2 all four, and with no pages none.
    for (QPushButton* b : {ui.pushButtonFirstPage, ui.pushButtonPageUp, ui.pushButtonPageDown, ui.pushButtonLastPage})
        b->setEnabled(false);
    if (page_count_ >= 1) {
        ui.pushButtonPageDown->setEnabled(current_page_ < page_count_);
        ui.pushButtonLastPage->setEnabled(current_page_ < page_count_);
        ui.pushButtonFirstPage->setEnabled(current_page_ > 1);
        ui.pushButtonPageUp->setEnabled(current_page_ > 1);
    }
    ui.pushButtonInsert->setEnabled(true);
    if (info_.mode == MODE_EDIT) ui.pushButtonSave->setEnabled(true);
    ui.dataMsg->setText(page_count_ >= 1
                            ? QString("Data Sample - Showing Page %1 of %2").arg(current_page_).arg(page_count_)
                            : QString("Data Sample"));
}

// ---- the column grid: edits ----

void Schema::validateEdit() {
    edited_ = true;
    QTableWidget* grid = ui_->tableWidget;
    const int row = grid->currentRow(), column = grid->currentColumn();
    // The check colours cells and refreshData may write a name, and each of these would emit
    // itemChanged and start this slot again. During a load the signals are blocked already, and
    // finishLoad alone may release them.
    if (!loading_) grid->blockSignals(true);
    checkEditedCell(true, row, column);
    refreshData(true);
    if (!loading_) grid->blockSignals(false);
}

bool Schema::checkEditedCell(bool messages, int row, int column) {
    // No current cell means nothing to check and counts as passed. A failed check only colours the
    // cell and sets a warning; the value stays as typed.
    if (row < 0 || column < 0) return true;
    QTableWidget* grid = ui_->tableWidget;
    ui_->errorMsg->clear();
    bool passed = true;
    switch (column) {
    case C_SQL_NAME:
        if (markDuplicates(row, C_SQL_NAME)) {
            passed = false;
            ui_->errorMsg->setText("Warning: Duplicate SQL Name '" + getCellText(row, column) + "'");
        }
        break;
    case C_MONGO_NAME: {
        if (markDuplicates(row, C_MONGO_NAME)) {
            passed = false;
            ui_->errorMsg->setText("Warning: Duplicate MongoDB Name '" + getCellText(row, column) + "'");
        }
        // Only a top-level array makes a virtual table, as when the row
        // was built.
        if (getCellText(row, C_MONGO_TYPE) == "Array" && info_.current_virtual.empty()) {
            const int dots = countDots(getCellText(row, C_MONGO_NAME));
            if (dots == 0 && !grid->cellWidget(row, C_VIRTUAL)) {
                setVirtualCheckBox(row, false);
                rebuildMenuVirtualTables();
            } else if (dots != 0 && grid->cellWidget(row, C_VIRTUAL)) {
                removeVirtualCheckBox(row);
                rebuildMenuVirtualTables();
            }
        }
        break;
    }
    case C_LENGTH:
    case C_PRECISION:
    case C_SCALE: {
        QTableWidgetItem* item = grid->item(row, column);
        if (item && checkNumberCell(item)) {
            passed = false;
            // Indexed by the distance from C_LENGTH, so precision takes entry 1 and scale entry 2.
            static const char* const warnings[] = {"Warning: Invalid Length Value : '",
                                                   "Warning: Invalid Precision Value : '",
                                                   "Warning: Invalid Scale Value : '"};
            if (messages) ui_->errorMsg->setText(warnings[column - C_LENGTH] + item->text() + "'");
        }
        break;
    }
    default: break;
    }
    return passed;
}

// Compares the page's rows pairwise and then, if they are all distinct, the edited row with the
// columns on other pages. Returns true when a duplicate exists, and two empty names count as one.
bool Schema::markDuplicates(int row, int column) {
    QTableWidget* grid = ui_->tableWidget;
    const int n = grid->rowCount();
    std::vector<bool> marked(n, false);
    bool any = false;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            if (getCellText(a, column) == getCellText(b, column)) {
                marked[a] = marked[b] = true;
                any = true;
            }
    if (!any && page_count_ > 1 && row >= 0 && row < n) {
        const std::string text = s(getCellText(row, column));
        for (const db_column_t& c : columns_) {
            // Columns on the current page are skipped because the grid holds their latest text;
            // comparing with the stored copy would let a row match itself.
            if (c.shown) continue;
            if ((column == C_SQL_NAME ? c.sql_name : c.mongo_name) == text) {
                marked[row] = true;
                any = true;
                break;
            }
        }
    }
    // All rows are coloured and not just the edited one, since correcting one name also clears the
    // mark on its former twin.
    for (int r = 0; r < n; ++r)
        if (QTableWidgetItem* item = grid->item(r, column)) colour(item, marked[r]);
    return any;
}

// Returns true for a bad value. Empty text is valid; otherwise only digits are, so "-1" and "1.5"
// fail, and "2147483648" fails too because it does not fit an int.
bool Schema::checkNumberCell(QTableWidgetItem* item) {
    const QString text = item->text();
    bool valid = text.isEmpty();
    if (!valid) {
        valid = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
        if (valid) {
            bool ok = false;
            text.toInt(&ok);
            valid = ok;
        }
    }
    colour(item, !valid);
    return !valid;
}

void Schema::new_sqltype(int row) {
    edited_ = true;
    QTableWidget* grid = ui_->tableWidget;
    grid->setCurrentCell(row, C_SQL_TYPE);
    if (!loading_) grid->blockSignals(true);
    auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, C_SQL_TYPE));
    // The three cells are missing while addColumnRow is still building the row; the defaults are
    // then skipped and the column's own values follow.
    if (combo && grid->item(row, C_LENGTH) && grid->item(row, C_PRECISION) && grid->item(row, C_SCALE)) {
        const QString type = combo->currentText();
        const bool numeric = type == "SQL_NUMERIC";
        // A type chosen anew starts from the default length of its kind.
        const bool varying = has_length(type) && !type.contains("LONG");
        setNumberCell(row, C_LENGTH, varying ? "255" : "", varying);
        setNumberCell(row, C_PRECISION, numeric ? "10" : "", numeric);
        setNumberCell(row, C_SCALE, numeric ? "2" : "", numeric);
    }
    if (!loading_) {
        refreshData();
        grid->blockSignals(false);
    }
}

void Schema::new_mongotype(int row) {
    edited_ = true;
    QTableWidget* grid = ui_->tableWidget;
    grid->setCurrentCell(row, C_MONGO_TYPE);
    if (!loading_) grid->blockSignals(true);
    if (auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, C_MONGO_TYPE))) {
        // A box that is already there keeps its tick; a new one starts unticked. Choosing another
        // type takes the box away, and isVirtualChecked then reads the row as not virtual.
        if (combo->currentText() == "Array" && info_.current_virtual.empty() &&
            !getCellText(row, C_MONGO_NAME).contains('.')) {
            if (!grid->cellWidget(row, C_VIRTUAL)) setVirtualCheckBox(row, false);
        } else {
            removeVirtualCheckBox(row);
        }
    }
    if (QTableWidgetItem* length = grid->item(row, C_LENGTH); length && length->text().isEmpty()) {
        length->setText("255");
        length->setFlags(length->flags() & Qt::ItemIsEditable ? Qt::ItemIsEnabled
                                                               : Qt::ItemIsEnabled | Qt::ItemIsEditable);
    }
    if (!loading_) {
        refreshData();
        grid->blockSignals(false);
    }
}

void Schema::visibilityChanged(int row) {
    const QString name = getCellText(row, C_SQL_NAME);
    // Hiding "_id" affects only the sample and is no edit: updateColumnsFromGrid skips that row's
    // visibility, so there would be nothing to save.
    if (name != "_id") edited_ = true;
    else if (info_.mode != MODE_VIEW_ONLY && !isRowVisible(row))
        boxes_("Hiding the identity column",
               "The identity column will be hidden in the Data Sample but will remain in the schema.",
               QMessageBox::Ok, QMessageBox::Ok);
    refreshData();
}

void Schema::virtualityChanged(int row) {
    const quiet_tree quiet_items(tree_quiet_);
    const QString name = getCellText(row, C_SQL_NAME);
    const bool checked = isVirtualChecked(row);
    edited_ = true;
    if (QTreeWidgetItem* table = findTableItem()) {
        // Any item of that name goes first and is added again only when ticked, so the name cannot
        // appear twice.
        for (int i = table->childCount() - 1; i >= 0; --i)
            if (table->child(i)->text(0) == name) {
                delete table->takeChild(i);
                break;
            }
        if (checked) new QTreeWidgetItem(table, QStringList(name), ITEM_VIRTUAL);
    }
    // The tick is merged into columns_ before the grid is rebuilt from it. The store is not
    // touched until the user saves, which pending_ remembers.
    updateColumnsFromGrid(false);
    edited_ = false;
    pending_ = true;
    loadTable(q(info_.current_table), q(info_.current_virtual), current_page_, true);
}

void Schema::on_pushButtonInsert_clicked() {
    QTableWidget* grid = ui_->tableWidget;
    int row = 0;
    // An unnamed column that is still in the grid is selected again instead of adding another.
    if (!findNewColumnRow(&row)) {
        grid->setCurrentCell(row, C_SQL_NAME);
    } else {
        db_column_t column;
        column.sql_name = column.mongo_name = new_column;
        // SQL_VARCHAR and String in the lists above, with the same default length new_sqltype
        // gives.
        column.sql_type = 12;
        column.mongo_type = 2;
        column.length = 255;
        {
            const QSignalBlocker quiet(grid);
            // The blocker silences the grid and loading_ the drop-downs, so the half-built row
            // triggers no sampling. edited_, set by addColumnRow, is left on, because here the row
            // really is a change.
            loading_ = true;
            addColumnRow(!isTableItem(ui_->treeWidget->currentItem()), column);
            loading_ = false;
        }
        if (findNewColumnRow(&row) == false) grid->setCurrentCell(row, C_SQL_NAME);
    }
    ui_->pushButtonRemove->setEnabled(grid->rowCount() > 0);
}

void Schema::on_pushButtonRemove_clicked() {
    QTableWidget* grid = ui_->tableWidget;
    if (grid->currentColumn() != C_SQL_NAME) {
        boxes_("To Remove Column,", "please select SQL Name to remove.", QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const int row = grid->currentRow();
    if (row < 0) return;
    // The first row of the first page stands for the identity column, which is refused whatever
    // the mode.
    if (row == 0 && current_page_ == 1) {
        boxes_("Cannot Remove '_id' Column.", "Sorry, this column cannot be removed.", QMessageBox::Ok,
               QMessageBox::Ok);
        return;
    }
    {
        const QSignalBlocker quiet(grid);
        // Removes only the grid row. The column leaves columns_ when updateColumnsFromGrid drops
        // the page's old entries and puts back the rows that remain.
        grid->removeRow(row);
        // The row that moved up is selected, or the new last one: after removing row 5 of rows 0
        // to 5, the minimum of 5 and 4 gives row 4.
        if (grid->rowCount() > 0) grid->setCurrentCell(std::min(row, grid->rowCount() - 1), C_SQL_NAME);
    }
    edited_ = true;
    ui_->pushButtonRemove->setEnabled(grid->rowCount() > 0);
    refreshData();
}

void Schema::updateColumnsFromGrid(bool resetVAs) {
    QTableWidget* grid = ui_->tableWidget;
    // Take the page's columns out of the list, keeping "_id" where it is.
    size_t place = columns_.size();
    bool place_found = false;
    size_t after_shown = columns_.size();
    int taken = 0;
    std::vector<db_column_t> kept;
    kept.reserve(columns_.size());
    for (db_column_t& c : columns_) {
        if (taken < rows_per_page_ && c.shown && c.mongo_name != "_id") {
            if (!place_found) {
                // A position in kept, where the grid's rows go in later. With columns _id, a, b, c
                // and a page showing the first three, kept ends as _id, c and place is 1; grid
                // rows a, x, b then give _id, a, x, b, c.
                place = kept.size();
                place_found = true;
            }
            ++taken;
            continue;
        }
        // The identity column is never rebuilt from the grid. It keeps its place and its other
        // fields, and only the length is taken over from row 0.
        if (c.shown && c.mongo_name == "_id") {
            c.length = static_cast<uint32_t>(std::max(0, leading_number(getCellText(0, C_LENGTH))));
            after_shown = kept.size() + 1;
        }
        kept.push_back(std::move(c));
    }
    // No replaced entry marks the spot, for instance when "_id" was the only column shown. New
    // rows then go right after "_id", or to the end if it was not on the page either.
    if (!place_found) place = std::min(after_shown, kept.size());
    std::vector<db_column_t> page;
    for (int r = 0; r < grid->rowCount(); ++r) {
        // Already in kept; adding it here would double it.
        if (getCellText(r, C_SQL_NAME) == "_id") continue;
        db_column_t c;
        c.sql_name = s(getCellText(r, C_SQL_NAME));
        c.sql_type = sqlTypeCode(getCellText(r, C_SQL_TYPE));
        c.mongo_name = s(getCellText(r, C_MONGO_NAME));
        c.mongo_type = mongoTypeCode(getCellText(r, C_MONGO_TYPE));
        // Raised to 0 before the cast, as -5 would otherwise become 4294967291.
        c.length = static_cast<uint32_t>(std::max(0, leading_number(getCellText(r, C_LENGTH))));
        c.precision = leading_number(getCellText(r, C_PRECISION));
        c.scale = leading_number(getCellText(r, C_SCALE));
        c.visible = isRowVisible(r);
        c.is_virtual = isVirtualChecked(r);
        page.push_back(std::move(c));
    }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(place), std::make_move_iterator(page.begin()),
                std::make_move_iterator(page.end()));
    columns_ = std::move(kept);
    // Asked for on saving only: the tree is brought in line with the ticks just merged. If the
    // current virtual table is gone, the current item has moved to its table, and DBINFO and the
    // title have to follow so that both name the same item.
    if (resetVAs && info_.mode != MODE_VIEW_ONLY) {
        QTreeWidgetItem* before = ui_->treeWidget->currentItem();
        QTreeWidgetItem* now = rebuildMenuVirtualTables();
        if (now != before && now) {
            if (now->type() == ITEM_VIRTUAL && now->parent() && now->parent()->parent()) {
                info_.current_catalog = s(now->parent()->parent()->text(0));
                info_.current_table = s(now->parent()->text(0));
                info_.current_virtual = s(now->text(0));
            } else if (now->type() == ITEM_TABLE && now->parent()) {
                info_.current_catalog = s(now->parent()->text(0));
                info_.current_table = s(now->text(0));
                info_.current_virtual.clear();
            }
            setTableTitle();
        }
    }
}

// ---- cell helpers ----

QString Schema::getCellText(int row, int column) const {
    QTableWidget* grid = ui_->tableWidget;
    // A position outside the grid gives an empty string, so callers may pass a current row of -1
    // without a test.
    if (row < 0 || column < 0 || row >= grid->rowCount() || column >= grid->columnCount()) return {};
    // A drop-down is asked before the item, as type cells hold a widget. Check-box cells have
    // neither and give an empty string.
    if (auto* combo = qobject_cast<QComboBox*>(grid->cellWidget(row, column))) return combo->currentText();
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

bool Schema::isRowVisible(int row) const {
    const QCheckBox* box = box_in(ui_->tableWidget->cellWidget(row, C_HIDE));
    // A row without a box counts as visible.
    return !(box && box->isChecked());
}

bool Schema::isVirtualChecked(int row) const {
    const QCheckBox* box = box_in(ui_->tableWidget->cellWidget(row, C_VIRTUAL));
    return box && box->isChecked();
}

int Schema::countVisibleRows() const {
    int n = 0;
    for (int r = 0; r < ui_->tableWidget->rowCount(); ++r)
        if (isRowVisible(r)) ++n;
    return n;
}

// Discards whatever the rows hold, so edits worth keeping must be merged beforehand, as turnPage
// does. Blocked signals keep the vanishing rows from reaching validateEdit.
void Schema::clearGrids() {
    for (QTableWidget* grid : {ui_->tableWidget, ui_->dataWidget}) {
        const QSignalBlocker quiet(grid);
        grid->hide();
        while (grid->rowCount() > 0) grid->removeRow(grid->rowCount() - 1);
        grid->show();
    }
}

// Returns true when the grid has no unnamed column. It returns false when one is found, and only
// then is *row written, so a caller must test the result before using the row.
bool Schema::findNewColumnRow(int* row) const {
    for (int r = 0; r < ui_->tableWidget->rowCount(); ++r)
        if (getCellText(r, C_SQL_NAME) == new_column || getCellText(r, C_MONGO_NAME) == new_column) {
            *row = r;
            return false;
        }
    return true;
}
