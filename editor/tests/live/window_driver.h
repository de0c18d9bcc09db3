// Drives the editor's main window in-process as a user would: its boxes
// answered from a list and recorded, tree items pressed with the mouse,
// cells typed into, combo boxes and check boxes changed, buttons clicked.
#pragma once

#include "schema_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace editor_testing {

class WindowDriver {
public:
    // Every box shown, as "main text | detail".
    std::vector<std::string> boxes;
    // Answers to the Yes/No questions, in order; an OK box needs none.
    std::deque<QMessageBox::StandardButton> answers;
    std::unique_ptr<Schema> window;

    Schema::box_fn box_fn() {
        return [this](const QString& text, const QString& detail, QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton) {
            boxes.push_back(text.toStdString() + " | " + detail.toStdString());
            if (buttons == QMessageBox::Ok) return QMessageBox::Ok;
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected question: " << text.toStdString();
                return QMessageBox::No;
            }
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }

    void open(DBINFO& info, const QString& title = "Tervale MongoDB Schema Editor (Edit Mode)") {
        window = std::make_unique<Schema>(info, title, nullptr, box_fn());
        window->show();
        QApplication::processEvents();
    }

    template <typename W> W* widget(const char* name) const {
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QTableWidget* grid() const { return widget<QTableWidget>("tableWidget"); }
    QTableWidget* sample() const { return widget<QTableWidget>("dataWidget"); }
    QTreeWidget* tree() const { return widget<QTreeWidget>("treeWidget"); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }
    std::string label(const char* name) const { return widget<QLabel>(name)->text().toStdString(); }

    // The item of the tree with this text under `parent` (a top-level item
    // when null).
    QTreeWidgetItem* item(const QString& text, QTreeWidgetItem* parent = nullptr) const {
        const QList<QTreeWidgetItem*> found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
        for (QTreeWidgetItem* i : found)
            if (!parent || i->parent() == parent) return i;
        return nullptr;
    }
    // Presses a tree item with the mouse.
    void press(QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        QTreeWidget* t = tree();
        t->scrollToItem(item);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(item).center());
        QApplication::processEvents();
    }

    std::string cell(int row, int column) const {
        QTableWidget* g = grid();
        if (auto* combo = qobject_cast<QComboBox*>(g->cellWidget(row, column)))
            return combo->currentText().toStdString();
        const QTableWidgetItem* i = g->item(row, column);
        return i ? i->text().toStdString() : std::string();
    }
    // The grid row whose SQL name is `name`; -1 when none.
    int row(const std::string& name) const {
        for (int r = 0; r < grid()->rowCount(); ++r)
            if (cell(r, 0) == name) return r;
        return -1;
    }
    std::vector<std::string> column(int c) const {
        std::vector<std::string> out;
        for (int r = 0; r < grid()->rowCount(); ++r) out.push_back(cell(r, c));
        return out;
    }
    // Types into a cell, as the grid's editor commits a text.
    void type(int row, int column, const QString& text) {
        QTableWidget* g = grid();
        g->setCurrentCell(row, column);
        ASSERT_NE(g->item(row, column), nullptr) << row << "," << column;
        g->item(row, column)->setText(text);
        QApplication::processEvents();
    }
    void choose(int row, int column, const QString& text) {
        auto* combo = qobject_cast<QComboBox*>(grid()->cellWidget(row, column));
        ASSERT_NE(combo, nullptr) << row << "," << column;
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        QApplication::processEvents();
    }
    QCheckBox* check_box(int row, int column) const {
        QWidget* container = grid()->cellWidget(row, column);
        return container ? container->findChild<QCheckBox*>() : nullptr;
    }
    void click(const char* name) {
        button(name)->click();
        QApplication::processEvents();
    }
    bool red(int row, int column) const {
        const QTableWidgetItem* i = grid()->item(row, column);
        return i && i->foreground().color() == QColor(255, 0, 0);
    }
    // The data sample's column headers and the cells of one of its columns.
    std::vector<std::string> sample_headers() const {
        std::vector<std::string> out;
        for (int c = 0; c < sample()->columnCount(); ++c)
            out.push_back(sample()->horizontalHeaderItem(c) ? sample()->horizontalHeaderItem(c)->text().toStdString()
                                                            : std::string());
        return out;
    }
    std::vector<std::string> sample_column(const std::string& header) const {
        std::vector<std::string> out;
        const std::vector<std::string> headers = sample_headers();
        const auto at = std::find(headers.begin(), headers.end(), header);
        if (at == headers.end()) return out;
        const int c = static_cast<int>(at - headers.begin());
        for (int r = 0; r < sample()->rowCount(); ++r)
            out.push_back(sample()->item(r, c) ? sample()->item(r, c)->text().toStdString() : std::string());
        return out;
    }
};

} // namespace editor_testing
