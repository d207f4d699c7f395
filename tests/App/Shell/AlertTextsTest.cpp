// The error alerts: one short sentence naming the drive, the server's own
// reply line where there is one, the rest behind Show Details; an address
// always whole on one line of the panel.
#include "App/QNAlertPanel.h"
#include "App/QNDialogService.h"
#include "App/TBWindow.h"
#include "Core/QNDriveConfig.h"
#include "support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

QNDriveConfigPtr drive(const QString &name, const QString &url) {
    auto d = QNDriveConfig::create();
    d->setIsWebDAV(true);
    d->setDisplayName(name);
    d->setUrl(url);
    return d;
}

VNErrorPtr error(const QString &domain, int code, const QVariantMap &info) {
    return std::make_shared<VNError>(domain, code, info);
}

VNErrorPtr connectionFailure() {
    return error(QStringLiteral("NRHTTPRequestErrorDomain"), 1,
                 {{VNError::localizedDescriptionKey(), QStringLiteral("A connection failure occurred")},
                  {QStringLiteral("NSUnderlyingError"),
                   QStringLiteral("Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                  "Couldn't connect to server")}});
}

// The lines a label shows its text in, at its present width.
QStringList shownLines(const QLabel *label) {
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    if (label->textFormat() == Qt::RichText)
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    QTextOption option = doc.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(option);
    doc.setTextWidth(label->contentsRect().width());
    doc.documentLayout()->documentSize();
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (int i = 0; i < b.layout()->lineCount(); ++i)
            lines << b.text().mid(b.layout()->lineAt(i).textStart(), b.layout()->lineAt(i).textLength());
    return lines;
}

}  // namespace

TEST(AlertTexts, ASentenceWithTheDrivesNameTheServersReplyAndTheRestBehindDetails) {
    const auto share = drive(QStringLiteral("Office share"), QStringLiteral("http://user:secret@127.0.0.1:9/dav/"));
    const struct {
        const char *name;
        VNErrorPtr error;
        QNDriveConfigPtr drive;
        QString message, informative;
        const char *inDetails;  // null: no details
    } rows[] = {
        {"a transfer log", error("QNFTPHandler", 42, {{"error", "FTP: login denied\n[220 (vsFTPd 3.0.3)]\n[USER u]\n"
                                                                 "[331 Please specify the password.]\n[530 Login incorrect.]"}}),
         share, QStringLiteral("\u201cOffice share\u201d: Login denied."), "530 Login incorrect.", "[USER u]"},
        {"a bare status line", error("QNWebDavHander", 42, {{"error", "HTTP/1.1 404 Not Found"},
                                                            {VNError::localizedDescriptionKey(),
                                                             "The server answered 404 Not Found to PROPFIND /dav/."}}),
         share, QStringLiteral("\u201cOffice share\u201d: The server answered 404 Not Found to PROPFIND /dav/."),
         "HTTP/1.1 404 Not Found", nullptr},
        {"a connection failure", connectionFailure(), share,
         QStringLiteral("\u201cOffice share\u201d could not be reached: couldn't connect to server."),
         "http://127.0.0.1:9/dav/", "Failed to connect to 127.0.0.1 port 9"},
        {"a handler's sentence, no drive", error("QNBoxHandler", 42, {{"error", "upload refused"}}), nullptr,
         "Upload refused.", "", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QNAlert alert = QNAlert::fromError(row.error, row.drive);
        EXPECT_EQ(alert.messageText, row.message);
        EXPECT_EQ(alert.informativeText, row.informative);
        EXPECT_EQ(alert.detailText.isEmpty(), row.inDetails == nullptr) << alert.detailText.toStdString();
        if (row.inDetails)
            EXPECT_TRUE(alert.detailText.contains(QString::fromUtf8(row.inDetails))) << alert.detailText.toStdString();
        // Nothing said twice, and never a password.
        const QString all = alert.messageText + '\n' + alert.informativeText + '\n' + alert.detailText;
        EXPECT_LE(all.count(QStringLiteral("couldn't connect to server"), Qt::CaseInsensitive), 2);
        EXPECT_FALSE(all.contains(QStringLiteral("secret")));
    }
    // A login refused with a bare status line names the drive and what the
    // server said, never only the status line.
    const QNAlert login = QNAlert::loginFailure(rows[1].error, share);
    EXPECT_EQ(login.messageText, QStringLiteral("Could not Login"));
    EXPECT_EQ(login.informativeText, rows[1].message + QStringLiteral("\nHTTP/1.1 404 Not Found"));
}

TEST(AlertTexts, AnAddressIsNeverBrokenAcrossLinesOfThePanel) {
    QNDialogService &service = QNDialogService::shared();
    service.setAutomated(false);
    const QString address = QStringLiteral("https://files.example-company.internal:8443/remote.php/dav/files/"
                                           "someone/Projects/2024/Reports");
    TBWindow window;
    window.setTitleBarHeight(74);
    window.resize(720, 560);
    window.show();
    const QNAlert alert = QNAlert::fromError(connectionFailure(), drive(QStringLiteral("Reports"), address));
    service.beginAlertSheet(alert, &window);
    auto *panel = qobject_cast<QNAlertPanel *>(service.attachedSheet(&window));
    ASSERT_NE(panel, nullptr);
    VNTest::spin(20);
    auto *info = panel->findChild<QLabel *>(QStringLiteral("informativeText"));
    ASSERT_NE(info, nullptr);
    const QStringList lines = shownLines(info);
    EXPECT_TRUE(lines.contains(address)) << lines.join(QStringLiteral(" | ")).toStdString();
    // The label shows it whole,
    EXPECT_GE(info->width(), info->minimumSizeHint().width());
    // and the panel is wide enough to hold it.
    EXPECT_LE(info->mapTo(panel, QPoint(info->width(), 0)).x(), panel->width());
    EXPECT_NE(panel->findChild<QPushButton *>(QStringLiteral("detailsButton")), nullptr);
    QDir().mkpath(VNTest::artifactsFolder());
    panel->grab().save(VNTest::artifactsFolder() + QStringLiteral("/alert-long-address.png"));
    panel->pressButton(0);
    service.setAutomated(true);
}
