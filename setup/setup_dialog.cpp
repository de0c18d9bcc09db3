#include "setup_dialog.h"

#include "connection_settings.h"
#include "setup_platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QClipboard>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace tvsetup;

MQLineEdit::MQLineEdit(QWidget* parent) : QLineEdit(parent) { setObjectName("dsn"); }

void MQLineEdit::cut() {
    if (echoMode() != QLineEdit::Normal) return;
    QApplication::clipboard()->setText(text());
    clear();
}

void MQLineEdit::copy() {
    if (echoMode() != QLineEdit::Normal) return;
    QApplication::clipboard()->setText(text());
}

void MQLineEdit::paste() { QLineEdit::paste(); }

void MQLineEdit::mousePressEvent(QMouseEvent* event) { QLineEdit::mousePressEvent(event); }

void MQLineEdit::keyPressEvent(QKeyEvent* event) {
    // The keys reach the same slots as the menu would.
    if (event == QKeySequence::Cut) {
        cut();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

namespace {

const char caption[] = "Tervale MongoDB ODBC Driver DSN Setup";

enum class Kind { text, password, left_box, right_box };

struct Row {
    int y;
    const char* label;
    DsnField field;
    Kind kind;
    int width;       // of a line edit
    int max_length;  // of a line edit
    const char* tip;
    const char* whats_this; // when it differs from the tip
};

// The main box, in the order its widgets are made.
const Row main_rows[] = {
    {10, "Server:", f_server, Kind::text, 250, 128, "MongoDB server address", nullptr},
    {40, "Database:", f_database, Kind::text, 250, 128, "MongoDB Database", nullptr},
    {70, "&User Name:", f_user, Kind::text, 250, 128, "User Name", nullptr},
    {100, "&Password:", f_password, Kind::password, 250, 128, "Password", nullptr},
    {130, "Schema Server:", f_md_server, Kind::text, 200, 128, "Schema server address", "Schemaserver address"},
    {160, "Schema Database:", f_md_database, Kind::text, 250, 128, "Schema Database", nullptr},
    {190, "Schema User Name:", f_md_user, Kind::text, 250, 128, "Schema User Name", nullptr},
    {220, "Schema Password:", f_md_password, Kind::password, 250, 128, "Schema Password", nullptr},
    {250, "Default to WCHAR:", f_default_wide, Kind::left_box, 0, 0, "In absense of schema, make strings wide", nullptr},
    {250, "Ignore Auth:", f_ignore_auth, Kind::right_box, 0, 0, "Dont pass user/password to server", nullptr},
    {280, "Driver Logging:", f_logging, Kind::left_box, 0, 0, "Driver Logging", nullptr},
    {310, "Log File:", f_logfile, Kind::text, 250, 128, "Log File", nullptr},
    {340, "Preview Rows:", f_preview, Kind::text, 50, 10, "Number of rows to preview", nullptr},
    {370, "SSL:", f_ssl, Kind::left_box, 0, 0, "Use SSL for communication", nullptr},
    {370, "SRV_DNS:", f_srv_dns, Kind::right_box, 0, 0, "Find the servers through the DNS SRV record of Server",
     nullptr},
    {400, "Weak Validation:", f_weak_cert_validation, Kind::left_box, 0, 0, "Weak Cert Validation", nullptr},
    {400, "Schema SRV_DNS:", f_md_srv_dns, Kind::right_box, 0, 0,
     "Find the schema servers through the DNS SRV record of Schema Server", nullptr},
    {430, "PEM File:", f_pem_file, Kind::text, 250, 128, "PEM File", nullptr},
    {460, "PEM Password:", f_pem_pwd, Kind::password, 250, 128, "PEM Password", nullptr},
    {490, "CA File:", f_ca_file, Kind::text, 250, 128, "CA File", nullptr},
    {520, "CA Directory:", f_ca_dir, Kind::text, 250, 128, "CA Dir", nullptr},
    {550, "CRL File:", f_crl_file, Kind::text, 250, 128, "CRL File", nullptr},
    {580, "SASL:", f_sasl, Kind::left_box, 0, 0, "Use SASL for authentication", nullptr},
    {610, "Auth Source:", f_auth_source, Kind::text, 250, 128, "Auth Source", nullptr},
};

void set_tips(QWidget* w, const char* tip, const char* whats_this) {
    w->setToolTip(QString::fromUtf8(tip));
    w->setWhatsThis(QString::fromUtf8(whats_this ? whats_this : tip));
}

MQLineEdit* make_edit(QWidget* box, int y, int width, int max_length, bool password, const char* tip,
                      const char* whats_this) {
    auto* edit = new MQLineEdit(box);
    edit->setGeometry(130, y, width, 20);
    edit->setMaxLength(max_length);
    if (password) edit->setEchoMode(QLineEdit::Password);
    set_tips(edit, tip, whats_this);
    return edit;
}

void make_label(QWidget* box, int x, int y, const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text), box);
    label->setGeometry(x, y, 100, 20);
    label->setBuddy(buddy);
}

QPushButton* make_button(QWidget* parent, const char* text, int x, int y, int w, const char* tip) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setGeometry(x, y, w, 25);
    button->setAutoDefault(false);
    if (tip) button->setToolTip(QString::fromUtf8(tip));
    return button;
}

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

} // namespace

Setup::Setup(QWidget* parent, const char* name, ConnectionSettings* record)
    : QDialog(parent), settings_record(record) {
    setObjectName(QString::fromUtf8(name));
    setModal(true);
    setWindowTitle(caption);
    // The fixed geometry below is laid out for an 8 point face.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    // No Help button: there is no help file to show.
    const bool prompt = record != nullptr;
    setFixedSize(430, prompt ? 700 : 795);
    const int button_y = prompt ? 670 : 755;
    test_button = make_button(this, "&Test", 20, button_y, 70, "Test connection");
    ok_button = make_button(this, "O&K", 260, button_y, 70, "Save changes and finish");
    cancel_button = make_button(this, "&Cancel", 340, button_y, 70, "Exit without saving changes");

    if (!prompt) {
        upper_box = new QGroupBox(this);
        upper_box->setGeometry(10, 10, 410, 75);
        dsn_edit = make_edit(upper_box, 10, 250, 128, false, "Data source name", nullptr);
        make_label(upper_box, 30, 10, "&DSN:", dsn_edit);
        edits[f_description] = make_edit(upper_box, 40, 250, 128, false, "Data source description", nullptr);
        make_label(upper_box, 30, 40, "D&escription:", edits[f_description]);
    }
    main_box = new QGroupBox(this);
    main_box->setGeometry(10, prompt ? 10 : 95, 410, 650);
    for (const Row& row : main_rows) {
        QWidget* field = nullptr;
        const bool right = row.kind == Kind::right_box;
        if (row.kind == Kind::text || row.kind == Kind::password) {
            field = edits[row.field] = make_edit(main_box, row.y, row.width, row.max_length,
                                                 row.kind == Kind::password, row.tip, row.whats_this);
        } else {
            auto* box = new QCheckBox(main_box);
            box->setObjectName("enable");
            box->setGeometry(right ? 330 : 130, row.y, 20, 20);
            set_tips(box, row.tip, row.whats_this);
            field = boxes[row.field] = box;
        }
        make_label(main_box, right ? 230 : 30, row.y, row.label, field);
        if (row.field == f_md_server) schema_button = make_button(main_box, "Schema", 340, 128, 45, "Schema");
    }
    if (schema_button) schema_button->setWhatsThis("Schema");

    connect(cancel_button, &QPushButton::clicked, this, &Setup::Cancel);
    connect(test_button, &QPushButton::clicked, this, &Setup::Dsn_test);
    connect(ok_button, &QPushButton::clicked, this, &Setup::Ok);
    connect(schema_button, &QPushButton::clicked, this, &Setup::Schema_edit);
}

Setup::~Setup() {
    // The line edits' own buffers are Qt's; what can be emptied is.
    for (int f = 0; f < dsn_field_count; ++f)
        if (edits[f] && dsn_keys[f].secret) edits[f]->clear();
}

void Setup::loadSettings(const DsnSettings& s) {
    dsnName = s.dsn;
    for (int f = 0; f < dsn_field_count; ++f)
        if (dsn_keys[f].flag) loaded.text[f] = s.text[f];
    if (dsn_edit) dsn_edit->setText(QString::fromStdString(s.dsn));
    for (int f = 0; f < dsn_field_count; ++f) {
        if (edits[f]) edits[f]->setText(QString::fromUtf8(s.text[f].c_str()));
        if (boxes[f]) boxes[f]->setChecked(s.checked(static_cast<DsnField>(f)));
    }
}

DsnSettings Setup::current() const {
    DsnSettings s;
    if (dsn_edit) s.dsn = utf8(dsn_edit->text());
    for (int f = 0; f < dsn_field_count; ++f) {
        if (edits[f]) s.text[f] = utf8(edits[f]->text());
        if (boxes[f]) {
            s.flag[f] = boxes[f]->isChecked() ? 1 : 0;
            s.text[f] = loaded.text[f];
        }
    }
    return s;
}

void Setup::collectSettings() {
    if (!settings_record) return;
    settings_to_record(current(), settings_record);
}

void Setup::disableDsnName() {
    if (dsn_edit) dsn_edit->setEnabled(false);
}

void Setup::about() {
    // Help is not provided: there is no help file.
}

void Setup::Ok() {
    const DsnSettings s = current();
    std::string why;
    if (!values_are_plain(s, &why)) {
        QMessageBox::warning(this, caption, QString::fromStdString(why));
        return;
    }
    if (settings_record) {
        collectSettings();
        result_ = 0;
        accept();
        return;
    }
    if (!valid_dsn_name(s.dsn)) {
        QMessageBox::warning(this, caption,
                             "Enter a data source name without the characters []{}(),;?*=!@\\ and line breaks.");
        return;
    }
    const bool has_password = !s.text[f_password].empty() || !s.text[f_md_password].empty() ||
                              !s.text[f_pem_pwd].empty();
    if (has_password && system_dsn_mode() &&
        QMessageBox::question(this, caption,
                              "This is a system data source: its file is usually readable by every user of this "
                              "computer. Save the password in it anyway?\n\nLeave the password empty to be asked "
                              "for it when connecting.",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    SaveError error;
    if (!save_dsn(s, dsnName, driverName, &error)) {
        QMessageBox::warning(this, caption, QString::fromStdString(error.text));
        return;
    }
    dsnName = s.dsn;
    result_ = 0;
    accept();
}

void Setup::Cancel() {
    result_ = 100;
    reject();
}
