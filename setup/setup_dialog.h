// The data source dialog: configure mode (no settings record) edits and
// saves a data source's section of odbc.ini; prompt mode (the driver's
// record) only hands the values back to the driver.
#pragma once

#include "dsn_settings.h"

#include <QDialog>
#include <QLineEdit>

#include <array>
#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QScrollArea;
struct ConnectionSettings;

// Every text field of the dialog. Copy and cut take the field's whole text
// and never a password's.
class MQLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MQLineEdit(QWidget* parent);

public slots:
    void cut();
    void copy();
    void paste();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class Setup : public QDialog {
    Q_OBJECT
public:
    // A null record selects configure mode, a record prompt mode.
    Setup(QWidget* parent, const char* name, ConnectionSettings* settings_record);
    ~Setup() override;

    void setDriverName(const std::string& name) { driverName = name; }
    // Fills the widgets from settings already read from the attribute list
    // and odbc.ini (parse_attributes, load_from_ini).
    void loadSettings(const tvsetup::DsnSettings& settings);
    // Copies every widget into the record settings_record points to.
    void collectSettings();
    // The values the widgets hold now.
    tvsetup::DsnSettings current() const;
    void disableDsnName();
    // 0 after O&K or a close without Cancel, 100 after Cancel.
    int dialogResult() const { return result_; }

public slots:
    void about();
    void Ok();
    void Cancel();
    void Dsn_test();
    void Schema_edit();

protected:
    // Escape and the window's close button: the prompt goes on with the
    // values the dialog was opened with.
    void reject() override;

private:
    void fitToScreen();

    std::string driverName;
    ConnectionSettings* settings_record;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* test_button = nullptr;
    QPushButton* schema_button = nullptr;
    std::string dsnName; // the section the dialog was opened for
    tvsetup::DsnSettings loaded; // as the dialog was opened
    QScrollArea* scroll = nullptr;
    int result_ = 0;
    QGroupBox* upper_box = nullptr;
    QGroupBox* main_box = nullptr;
    MQLineEdit* dsn_edit = nullptr;
    std::array<MQLineEdit*, tvsetup::dsn_field_count> edits{};
    std::array<QCheckBox*, tvsetup::dsn_field_count> boxes{};
};
