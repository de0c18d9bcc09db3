#include "schema_window.h"

#include <QHeaderView>
#include <QTreeWidget>

Schema::Schema(DBINFO& info, const QString& title, QWidget* parent)
    : QMainWindow(parent), info_(info), tree_(new QTreeWidget(this)) {
    setWindowTitle(title);
    tree_->setHeaderHidden(true);
    tree_->setStyleSheet("font-size: 11px;");
    setCentralWidget(tree_);
    resize(900, 600);
    buildTree();
}

void Schema::buildTree() {
    tree_->clear();
    for (const auto& catalog : info_.catalog.catalogs) {
        auto* c = new QTreeWidgetItem(tree_, QStringList(QString::fromStdString(catalog.name)));
        for (const auto& schema : catalog.schemas) {
            auto* s = new QTreeWidgetItem(c, QStringList(QString::fromStdString(schema.name)));
            for (const std::string& table : schema.tables)
                new QTreeWidgetItem(s, QStringList(QString::fromStdString(table)));
        }
    }
    tree_->expandAll();
}
