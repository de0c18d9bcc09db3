// The editor's main window: the tree of catalogs, tables and virtual
// tables; the column grid of the chosen table, a page of 18 columns at a
// time, where each column's names, types and sizes are edited and checked;
// the data sample below it; saving to the schema database and the dump.
#pragma once

#include "dbinfo.h"
#include "message_box.h"

#include <QMainWindow>
#include <QMessageBox>

#include <ctime>
#include <functional>
#include <memory>

class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class Ui_Schema;

class Schema : public QMainWindow {
    Q_OBJECT
public:
    // How the window asks its questions and shows its messages; the tests
    // answer them without a modal box.
    using box_fn = std::function<QMessageBox::StandardButton(const QString& text, const QString& detail,
                                                             QMessageBox::StandardButtons buttons,
                                                             QMessageBox::StandardButton default_button)>;

    // The window works on the record the start-up filled; it does not own
    // it. The first table of the tree is shown at once.
    Schema(DBINFO& info, const QString& title, QWidget* parent = nullptr, box_fn boxes = &MessageBoxHelper::show);
    ~Schema() override;

    QTreeWidget* tree() const;
    // The time the dump records; the system clock unless a test sets one.
    void setClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    const std::vector<db_column_t>& columns() const { return columns_; }
    int currentPage() const { return current_page_; }
    int pageCount() const { return page_count_; }
    bool edited() const { return edited_; }
    bool pending() const { return pending_; }

    static int32_t sqlTypeCode(const QString& name);
    static int32_t mongoTypeCode(const QString& name);
    static int countDots(const QString& text) { return text.count('.'); }

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void clicked_on_Tree(QTreeWidgetItem* item, int column);
    void new_sqltype(int row);
    void new_mongotype(int row);
    void validateEdit();
    void refreshData(bool user_edit = false);
    void visibilityChanged(int row);
    void virtualityChanged(int row);
    void resetMenuVirtualTables();
    QTreeWidgetItem* rebuildMenuVirtualTables();
    QTreeWidgetItem* schema_changed(QTreeWidgetItem* item);
    void on_pushButtonFirstPage_clicked();
    void on_pushButtonLastPage_clicked();
    void on_pushButtonPageUp_clicked();
    void on_pushButtonPageDown_clicked();
    void on_pushButtonRemove_clicked();
    void on_pushButtonInsert_clicked();
    void on_pushButtonExit_clicked();
    void on_pushButtonSave_clicked();
    void on_pushButtonAbout_clicked();
    void on_pushButtonDump_clicked();
    void VTViewModeChanged(int index);
    void saveSchema();
    void updateColumnsFromGrid(bool resetVAs);
    void showButtons(int view);

private:
    void buildTree();
    void addTableItems(QTreeWidgetItem* catalog_item, const std::string& schema,
                       const std::vector<std::string>& tables);
    void setTableTitle();
    void showProgress(const char* text);
    void showStoreMessages();
    void turnPage(int page);

    // The column grid.
    void loadTable(const QString& table, const QString& virtual_table, int page, bool keep);
    void fitGridPage();
    void setColumnHeaders(int view);
    void showColumns(const QString& table, const QString& virtual_table, int page, bool keep);
    void beginLoad();
    void showVirtualTableDriverView(const QString& table, const QString& virtual_table);
    void finishLoad(int view);
    void addColumnRow(bool view, const db_column_t& column);
    void addDriverViewRow(const QString& sql_name, int32_t sql_type, const QString& mongo_name, int32_t mongo_type,
                          int32_t length);
    void setVirtualCheckBox(int row, bool checked);
    void removeVirtualCheckBox(int row);
    void setNumberCell(int row, int column, const QString& text, bool editable);
    void clearGrids();
    bool findNewColumnRow(int* row) const;
    bool checkEditedCell(bool messages, int row, int column);
    bool markDuplicates(int row, int column);
    bool checkNumberCell(QTableWidgetItem* item);
    QString getCellText(int row, int column) const;
    bool isRowVisible(int row) const;
    bool isVirtualChecked(int row) const;
    int countVisibleRows() const;
    // The grid row that now holds `widget` in `column`; -1 when none does.
    int rowOf(const QWidget* widget, int column) const;
    QString formatToolTipText(const std::vector<db_index_t>& indexes) const;
    bool isTableItem(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* findTableItem() const;

    DBINFO& info_;
    std::unique_ptr<Ui_Schema> ui_;
    box_fn boxes_;
    std::function<std::time_t()> clock_;
    int column_count_ = 0;
    int page_count_ = 0;
    const int rows_per_page_ = 18;
    int current_page_ = 1;
    std::vector<db_column_t> columns_;
    std::vector<std::string> virtual_names_;
    bool edited_ = false;
    bool pending_ = false;
    bool loading_ = false;
    int tree_quiet_ = 0; // the window is changing the tree itself
};
