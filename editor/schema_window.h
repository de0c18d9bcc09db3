// The editor's main window. For now it shows the mode in its title and the
// tables of the catalog in a tree (catalog, schema "dbo", table); the
// column grid and the data sample come beside the tree.
#pragma once

#include "dbinfo.h"

#include <QMainWindow>

class QTreeWidget;

class Schema : public QMainWindow {
    Q_OBJECT
public:
    // The window works on the record the start-up filled; it does not own it.
    Schema(DBINFO& info, const QString& title, QWidget* parent = nullptr);

    QTreeWidget* tree() const { return tree_; }

private:
    void buildTree();

    DBINFO& info_;
    QTreeWidget* tree_;
};
