#include "setup_dialog.h"

#include "connection_settings.h"
#include "screen_fit.h"
#include "setup_platform.h"
#include "wipe.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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
    const char* label;
    DsnField field;
    Kind kind;       // a right box shares the row of the left box before it
    int chars;       // width of a line edit, in characters of the dialog's font
    int max_length;  // of a line edit
    const char* tip;
    const char* whats_this; // when it differs from the tip
};

// The main box, in the order its widgets are made.
const Row main_rows[] = {
    {"Server:", f_server, Kind::text, 40, 128, "MongoDB server address", nullptr},
    {"Database:", f_database, Kind::text, 40, 128, "MongoDB Database", nullptr},
    {"&User Name:", f_user, Kind::text, 40, 128, "User Name", nullptr},
    {"&Password:", f_password, Kind::password, 40, 128, "Password", nullptr},
    {"Schema Server:", f_md_server, Kind::text, 30, 128, "Schema server address", "Schemaserver address"},
    {"Schema Database:", f_md_database, Kind::text, 40, 128, "Schema Database", nullptr},
    {"Schema User Name:", f_md_user, Kind::text, 40, 128, "Schema User Name", nullptr},
    {"Schema Password:", f_md_password, Kind::password, 40, 128, "Schema Password", nullptr},
    {"Default to WCHAR:", f_default_wide, Kind::left_box, 0, 0, "In absense of schema, make strings wide", nullptr},
    {"Ignore Auth:", f_ignore_auth, Kind::right_box, 0, 0, "Dont pass user/password to server", nullptr},
    {"Driver Logging:", f_logging, Kind::left_box, 0, 0, "Driver Logging", nullptr},
    {"Log File:", f_logfile, Kind::text, 40, 128, "Log File", nullptr},
    {"Preview Rows:", f_preview, Kind::text, 10, 10, "Number of rows to preview", nullptr},
    {"SSL:", f_ssl, Kind::left_box, 0, 0, "Use SSL for communication", nullptr},
    {"SRV_DNS:", f_srv_dns, Kind::right_box, 0, 0, "Find the servers through the DNS SRV record of Server", nullptr},
    {"Weak Validation:", f_weak_cert_validation, Kind::left_box, 0, 0, "Weak Cert Validation", nullptr},
    {"Schema SRV_DNS:", f_md_srv_dns, Kind::right_box, 0, 0,
     "Find the schema servers through the DNS SRV record of Schema Server", nullptr},
    {"PEM File:", f_pem_file, Kind::text, 40, 128, "PEM File", nullptr},
    {"PEM Password:", f_pem_pwd, Kind::password, 40, 128, "PEM Password", nullptr},
    {"CA File:", f_ca_file, Kind::text, 40, 128, "CA File", nullptr},
    {"CA Directory:", f_ca_dir, Kind::text, 40, 128, "CA Dir", nullptr},
    {"CRL File:", f_crl_file, Kind::text, 40, 128, "CRL File", nullptr},
    {"SASL:", f_sasl, Kind::left_box, 0, 0, "Use SASL for authentication", nullptr},
    {"Auth Source:", f_auth_source, Kind::text, 40, 128, "Auth Source", nullptr},
};

// The grid's columns: a label and its field, then a second label and check
// box on the rows that have two; a text field spans both pairs.
enum { c_label, c_field, c_right_label, c_right_field, column_count };

void set_tips(QWidget* w, const char* tip, const char* whats_this) {
    w->setToolTip(QString::fromUtf8(tip));
    w->setWhatsThis(QString::fromUtf8(whats_this ? whats_this : tip));
}

// Widths come from the font: a field is as wide as `chars` characters.
MQLineEdit* make_edit(QWidget* box, int chars, int max_length, bool password, const char* tip,
                      const char* whats_this) {
    auto* edit = new MQLineEdit(box);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * chars);
    edit->setMaxLength(max_length);
    if (password) edit->setEchoMode(QLineEdit::Password);
    set_tips(edit, tip, whats_this);
    return edit;
}

QLabel* make_label(QWidget* box, const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text), box);
    label->setBuddy(buddy);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* text, const char* tip) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setAutoDefault(false);
    if (tip) button->setToolTip(QString::fromUtf8(tip));
    return button;
}

// A field's text as UTF-8 into `out`. The field may be a password: the old
// text and the conversion's buffer are cleared, and no other copy is made.
void set_utf8(std::string& out, const QString& s) {
    QByteArray bytes = s.toUtf8();
    tv_wipe(out);
    out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

Setup::Setup(QWidget* parent, const char* name, ConnectionSettings* record)
    : QDialog(parent), settings_record(record) {
    setObjectName(QString::fromUtf8(name));
    setModal(true);
    setWindowTitle(caption);
    // No Help button: there is no help file to show. Every size below is the
    // layouts' own, from the font's metrics: nothing is cut in any font. The
    // boxes scroll when the screen is lower than they are; the buttons stay
    // below them, always in reach.
    const bool prompt = record != nullptr;
    auto* outer = new QVBoxLayout(this);
    auto* fields = new QWidget;
    auto* boxes_layout = new QVBoxLayout(fields);
    boxes_layout->setContentsMargins(0, 0, 0, 0);

    if (!prompt) {
        upper_box = new QGroupBox(fields);
        auto* upper = new QGridLayout(upper_box);
        dsn_edit = make_edit(upper_box, 40, 128, false, "Data source name", nullptr);
        upper->addWidget(make_label(upper_box, "&DSN:", dsn_edit), 0, c_label);
        upper->addWidget(dsn_edit, 0, c_field);
        edits[f_description] = make_edit(upper_box, 40, 128, false, "Data source description", nullptr);
        upper->addWidget(make_label(upper_box, "D&escription:", edits[f_description]), 1, c_label);
        upper->addWidget(edits[f_description], 1, c_field);
        upper->setColumnStretch(c_field, 1);
        boxes_layout->addWidget(upper_box);
    }
    main_box = new QGroupBox(fields);
    auto* grid = new QGridLayout(main_box);
    int row = -1;
    for (const Row& r : main_rows) {
        const bool right = r.kind == Kind::right_box;
        if (!right) ++row;
        QWidget* field = nullptr;
        if (r.kind == Kind::text || r.kind == Kind::password) {
            field = edits[r.field] =
                make_edit(main_box, r.chars, r.max_length, r.kind == Kind::password, r.tip, r.whats_this);
            if (r.field == f_md_server) {
                schema_button = make_button(main_box, "Schema", "Schema");
                auto* line = new QHBoxLayout;
                line->addWidget(field, 1);
                line->addWidget(schema_button);
                grid->addLayout(line, row, c_field, 1, column_count - c_field);
            } else if (r.chars < 40) {
                grid->addWidget(field, row, c_field, 1, column_count - c_field, Qt::AlignLeft);
            } else {
                grid->addWidget(field, row, c_field, 1, column_count - c_field);
            }
        } else {
            auto* box = new QCheckBox(main_box);
            box->setObjectName("enable");
            set_tips(box, r.tip, r.whats_this);
            field = boxes[r.field] = box;
            grid->addWidget(box, row, right ? c_right_field : c_field);
        }
        grid->addWidget(make_label(main_box, r.label, field), row, right ? c_right_label : c_label);
    }
    grid->setColumnStretch(c_right_field, 1);
    if (schema_button) schema_button->setWhatsThis("Schema");
    boxes_layout->addWidget(main_box);
    boxes_layout->addStretch(1);
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(fields);
    outer->addWidget(scroll, 1);

    test_button = make_button(this, "&Test", "Test connection");
    ok_button = make_button(this, "O&K", "Save changes and finish");
    cancel_button = make_button(this, "&Cancel", "Exit without saving changes");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(test_button);
    buttons->addStretch(1);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    outer->addLayout(buttons);

    connect(cancel_button, &QPushButton::clicked, this, &Setup::Cancel);
    connect(test_button, &QPushButton::clicked, this, &Setup::Dsn_test);
    connect(ok_button, &QPushButton::clicked, this, &Setup::Ok);
    connect(schema_button, &QPushButton::clicked, this, &Setup::Schema_edit);
    fitToScreen();
}

// As large as the boxes want, with room for a vertical scroll bar beside
// them, and never larger than the screen: on a smaller screen the boxes
// scroll.
void Setup::fitToScreen() {
    QWidget* fields = scroll->widget();
    const QMargins margins = layout()->contentsMargins();
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    const QSize buttons = layout()->itemAt(layout()->count() - 1)->sizeHint();
    const QSize wanted(fields->sizeHint().width() + bar + margins.left() + margins.right(),
                       fields->sizeHint().height() + layout()->spacing() + buttons.height() + margins.top() +
                           margins.bottom());
    tvscreen::fit_to_screen(this, wanted);
}

Setup::~Setup() {
    // The line edits' own buffers are Qt's; what can be emptied is.
    for (int f = 0; f < dsn_field_count; ++f)
        if (edits[f] && dsn_keys[f].secret) edits[f]->clear();
}

void Setup::loadSettings(const DsnSettings& s) {
    dsnName = s.dsn;
    loaded = s;
    if (dsn_edit) dsn_edit->setText(QString::fromStdString(s.dsn));
    for (int f = 0; f < dsn_field_count; ++f) {
        if (edits[f]) edits[f]->setText(QString::fromUtf8(s.text[f].c_str()));
        if (boxes[f]) boxes[f]->setChecked(s.checked(static_cast<DsnField>(f)));
    }
}

DsnSettings Setup::current() const {
    DsnSettings s;
    if (dsn_edit) set_utf8(s.dsn, dsn_edit->text());
    for (int f = 0; f < dsn_field_count; ++f) {
        if (edits[f]) set_utf8(s.text[f], edits[f]->text());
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
    if (holds_secret(s) && system_dsn_mode() &&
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

void Setup::reject() {
    // Closed without Cancel: nothing the user typed counts, and the record
    // gets every value as it was loaded, so that none of the data source's
    // keys is replaced by an empty one.
    if (settings_record && result_ != 100) settings_to_record(loaded, settings_record);
    QDialog::reject();
}
