#include "ui/DiagnosticsDialog.h"

#include "app/MeloriaApplication.h"
#include "ui_DiagnosticsDialog.h"

DiagnosticsDialog::DiagnosticsDialog(QWidget* parent)
    : QDialog(parent)
    , mUi(new Ui_DiagnosticsDialog)
{
    mUi->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    // The oldest lines go once the limit is reached.
    mUi->textArea->setMaximumBlockCount(MAX_LINES);
    connect(meloriaApp(), &MeloriaApplication::diagnosticMessage, this, &DiagnosticsDialog::onMessage);
}

DiagnosticsDialog::~DiagnosticsDialog()
{
    delete mUi;
}

QString DiagnosticsDialog::text() const
{
    return mUi->textArea->toPlainText();
}

void DiagnosticsDialog::onMessage(QString message)
{
    // Each echo ends with a line break; the text area starts a new line for
    // every message by itself.
    if (message.endsWith('\n'))
        message.chop(1);
    if (message.size() > MAX_MESSAGE_LENGTH) {
        // Never half a surrogate pair.
        qsizetype keep = MAX_MESSAGE_LENGTH;
        if (message.at(keep - 1).isHighSurrogate())
            --keep;
        message.truncate(keep);
        message += " [...]";
    }
    mUi->textArea->appendPlainText(message);
}
