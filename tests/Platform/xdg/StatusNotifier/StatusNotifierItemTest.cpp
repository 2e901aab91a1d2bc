// The app's tray item as a panel that hosts StatusNotifierItems sees it: a double of the watcher and its host on the
// test desktop's private session bus, in a thread and on a connection of its own as a panel process would be.
// The delegate is the real one, so the popover that opens is the real popover; it starts before any panel, as at a
// login where the panel comes up late.

#include "../../../support/TestHome.h"
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/StatusItem.h"
#include "Platform/xdg/PanelStatusItem.h"

#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>

// What a host learns from one read of the item's properties.
struct HostView {
    QString category, id, title, status, toolTipTitle;
    bool itemIsMenu = true;
    QString iconSignature, toolTipSignature;
    QList<QImage> pictures;
};

namespace {

// The pictures as a host takes them off the bus: a(iiay), each pixel ARGB32 in network byte order.
QList<QImage> readPictures(const QDBusArgument& argument) {
    QList<QImage> pictures;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        QImage picture(width, height, QImage::Format_ARGB32);
        if (bytes.size() != qsizetype(width) * height * 4) {
            picture = QImage();
        }
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < width; ++x) {
                picture.setPixel(x, y, qFromBigEndian<quint32>(bytes.constData() + (y * width + x) * 4));
            }
        }
        pictures << picture;
    }
    argument.endArray();
    return pictures;
}

} // namespace

// The panel: it owns the watcher's name, takes registrations, reads the item and clicks it. Its host may be missing
// (a panel that died under a watcher that lives on, or a watcher some other program started) and come later.
class PanelDouble : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    PanelDouble(const QString& connectionName, bool withHost)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)), host(withHost) {}

    QStringList registeredItems() const {
        QMutexLocker lock(&mutex);
        return items;
    }
    bool hostRegistered() const {
        ++hostQuestions;
        return host;
    }
    int protocolVersion() const { return 0; }

    // Called in the panel's thread.
    bool start() {
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void stop() {
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    // Called in the panel's thread: the host registers or goes away, and the watcher says so.
    void setHost(bool registered) {
        host = registered;
        bus.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                            QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            registered ? QStringLiteral("StatusNotifierHostRegistered")
                                                       : QStringLiteral("StatusNotifierHostUnregistered")));
    }

    // How often a client read IsStatusNotifierHostRegistered.
    mutable std::atomic<int> hostQuestions = 0;

    void read() {
        const QString service = registeredItems().value(0);
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << QStringLiteral("org.kde.StatusNotifierItem");
        const QDBusReply<QVariantMap> reply = bus.call(call, QDBus::Block, 5000);
        HostView view;
        if (reply.isValid()) {
            const QVariantMap values = reply.value();
            view.category = values.value(QStringLiteral("Category")).toString();
            view.id = values.value(QStringLiteral("Id")).toString();
            view.title = values.value(QStringLiteral("Title")).toString();
            view.status = values.value(QStringLiteral("Status")).toString();
            view.itemIsMenu = values.value(QStringLiteral("ItemIsMenu"), true).toBool();
            const auto icon = values.value(QStringLiteral("IconPixmap")).value<QDBusArgument>();
            view.iconSignature = icon.currentSignature();
            view.pictures = readPictures(icon);
            const auto toolTip = values.value(QStringLiteral("ToolTip")).value<QDBusArgument>();
            view.toolTipSignature = toolTip.currentSignature();
            QString iconName;
            toolTip.beginStructure();
            toolTip >> iconName;
            readPictures(toolTip);
            toolTip >> view.toolTipTitle;
            toolTip.endStructure();
        }
        Q_EMIT itemRead(view);
    }

    void click(int x, int y) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(registeredItems().value(0), QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << x << y;
        bus.call(call, QDBus::Block, 5000);
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        // A real watcher follows the name it is given; the caller must be the one that owns it.
        const QString owner = bus.interface()->serviceOwner(service);
        if (owner != message().service()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("not the owner of ") + service);
            return;
        }
        {
            QMutexLocker lock(&mutex);
            items.removeAll(service);
            items.prepend(service);
        }
        bus.connect(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                    QStringLiteral("NewIcon"), this, SLOT(handleNewIcon()));
        bus.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                            QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QStringLiteral("StatusNotifierItemRegistered"))
                 << service);
        Q_EMIT registered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void registered(const QString& service);
    void itemRead(const HostView& view);
    void newIcon();

private Q_SLOTS:
    void handleNewIcon() { Q_EMIT newIcon(); }

private:
    QDBusConnection bus;
    mutable QMutex mutex;
    QStringList items;
    std::atomic<bool> host;
};

// A panel in a thread of its own; what it reports is collected on the test's thread.
class Panel : public QObject {
    Q_OBJECT
public:
    explicit Panel(const QString& name, bool withHost = true) : panel(new PanelDouble(name, withHost)) {
        panel->moveToThread(&thread);
        connect(panel, &PanelDouble::registered, this, [this](const QString& service) { registrations << service; });
        connect(panel, &PanelDouble::itemRead, this, [this](const HostView& view) { views << view; });
        connect(panel, &PanelDouble::newIcon, this, [this] { ++newIcons; });
        thread.start();
    }
    ~Panel() override {
        QMetaObject::invokeMethod(panel, &PanelDouble::stop, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete panel;
    }

    bool start() {
        bool started = false;
        QMetaObject::invokeMethod(panel, &PanelDouble::start, Qt::BlockingQueuedConnection, &started);
        return started;
    }
    // The item answers on the test's thread, so the test never waits for the panel's calls itself.
    std::optional<HostView> read() {
        const qsizetype before = views.size();
        QMetaObject::invokeMethod(panel, &PanelDouble::read, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return views.size() > before; }, 5000)) {
            return std::nullopt;
        }
        return views.last();
    }
    void click(int x, int y) {
        QMetaObject::invokeMethod(panel, [this, x, y] { panel->click(x, y); });
    }
    void setHost(bool registered) {
        QMetaObject::invokeMethod(panel, [this, registered] { panel->setHost(registered); });
    }
    int hostQuestions() const { return panel->hostQuestions; }

    QStringList registrations;
    QList<HostView> views;
    int newIcons = 0;

private:
    QThread thread;
    PanelDouble* panel;
};

class StatusNotifierItemTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<Panel> panel;
    std::unique_ptr<AppDelegate> delegate;

    // The picture at the image's own pixel size is the image itself, centred on a transparent square. Undoing the
    // premultiplied alpha may round a colour one step apart from QColor's way; the alpha is exact.
    static bool showsImage(const HostView& view, const QImage& image) {
        if (view.pictures.isEmpty()) {
            return false;
        }
        const QImage& picture = view.pictures.first();
        const int side = std::max(image.width(), image.height());
        if (picture.size() != QSize(side, side)) {
            return false;
        }
        const int top = (side - image.height()) / 2;
        const auto near = [](QRgb a, QRgb b) {
            return qAlpha(a) == qAlpha(b) && std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 1;
        };
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool inside = y >= top && y < top + image.height() && x < image.width();
                if (!near(picture.pixel(x, y), inside ? image.pixelColor(x, y - top).rgba() : 0u)) {
                    return false;
                }
            }
        }
        return true;
    }

    QRect screenFor(const QPoint& point) const { return QGuiApplication::screenAt(point)->availableGeometry(); }

    PanelStatusItem* delegateItem() const { return qobject_cast<PanelStatusItem*>(delegate->statusBarItem()); }

private Q_SLOTS:
    void initTestCase() {
        qRegisterMetaType<HostView>();
        QVERIFY(TestHome::use(home));
        TestHome::seedSettings(TestHome::trayOnly());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
    }

    void cleanupTestCase() {
        delegate.reset();
        panel.reset();
    }

    void xembedUntilAPanelAppears() {
        PanelStatusItem* item = delegateItem();
        QVERIFY(item);
        // No watcher yet: the toolkit's XEmbed icon (the delegate's own tests cover it on the desktop's tray).
        QTRY_VERIFY(item->usesTrayIcon());
        panel = std::make_unique<Panel>(QStringLiteral("panel"));
        QVERIFY(panel->start());
        QTRY_COMPARE_WITH_TIMEOUT(panel->registrations.size(), 1, 10000);
        QVERIFY(item->usesStatusNotifierItem());
        QVERIFY(panel->registrations.first().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));
    }

    void hostSeesTheStatusImage() {
        const std::optional<HostView> view = panel->read();
        QVERIFY(view);
        QCOMPARE(view->category, QStringLiteral("ApplicationStatus"));
        QCOMPARE(view->id, QStringLiteral("quillmic"));
        QCOMPARE(view->title, QStringLiteral("Quillmic"));
        QCOMPARE(view->status, QStringLiteral("Active"));
        QCOMPARE(view->itemIsMenu, false);
        QCOMPARE(view->iconSignature, QStringLiteral("a(iiay)"));
        QCOMPARE(view->toolTipSignature, QStringLiteral("(sa(iiay)ss)"));
        QCOMPARE(view->toolTipTitle, QStringLiteral("Quillmic"));
        QVERIFY(showsImage(*view, delegate->statusImage()));
        for (const QImage& picture : view->pictures) {
            QVERIFY(!picture.isNull());
            QCOMPARE(picture.width(), picture.height());
        }
    }

    void aNewImageIsAnnounced() {
        const int before = panel->newIcons;
        AppState::shared().setTranscriptionState(TranscriptionState::recording());
        QTRY_VERIFY(panel->newIcons > before);
        const std::optional<HostView> view = panel->read();
        QVERIFY(view);
        QVERIFY(showsImage(*view, delegate->statusImage()));
        AppState::shared().setTranscriptionState(TranscriptionState::idle());
    }

    void clickOpensThePopoverWhereTheHostSays() {
        QWidget* popover = delegate->popover();
        panel->click(700, 12);
        QTRY_VERIFY(popover->isVisible());
        // Centred under the point, and below the panel when that overlaps it.
        QCOMPARE(popover->x(), 700 - 160);
        QCOMPARE(popover->y(), std::max(13, screenFor(QPoint(700, 12)).top()));
        panel->click(700, 12);
        QTRY_VERIFY(!popover->isVisible());

        // Kept on the screen near its right edge.
        QTest::qWait(300);
        const QRect screen = screenFor(QPoint(1430, 12));
        panel->click(1430, 12);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->geometry().right(), screen.right());
        panel->click(1430, 12);
        QTRY_VERIFY(!popover->isVisible());

        // A host that sends 0,0 does not know: under the pointer, as with no position at all.
        QTest::qWait(300);
        QCursor::setPos(300, 200);
        QTRY_COMPARE(QCursor::pos(), QPoint(300, 200));
        panel->click(0, 0);
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->pos(), QPoint(300 - 160, 200));
        popover->close();
    }

    void restartedPanelGetsTheItemAgain() {
        PanelStatusItem* item = delegateItem();
        panel.reset();
        // While no panel runs the XEmbed tray may have one.
        QTRY_VERIFY(item->usesTrayIcon());
        panel = std::make_unique<Panel>(QStringLiteral("restartedPanel"));
        QVERIFY(panel->start());
        QTRY_COMPARE_WITH_TIMEOUT(panel->registrations.size(), 1, 10000);
        QVERIFY(item->usesStatusNotifierItem());
        const std::optional<HostView> view = panel->read();
        QVERIFY(view);
        QCOMPARE(view->status, QStringLiteral("Active"));
        QVERIFY(showsImage(*view, delegate->statusImage()));
    }

    void watcherWithoutAHostLeavesTheItemOnTheTray() {
        PanelStatusItem* item = delegateItem();
        panel.reset();
        QTRY_VERIFY(item->usesTrayIcon());
        panel = std::make_unique<Panel>(QStringLiteral("hostlessPanel"), false);
        QVERIFY(panel->start());
        // Another app's connection, started under the hostless watcher: one bus connection serves one item, at the
        // path hosts look for.
        auto other = std::make_unique<PanelStatusItem>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("hostlessApp")));
        other->setImage(AppDelegate::createStatusIcon(Qt::red));
        other->show();
        QTRY_VERIFY(other->usesTrayIcon());
        QTRY_VERIFY(panel->hostQuestions() >= 2);
        QVERIFY(item->usesTrayIcon());
        QVERIFY(panel->registrations.isEmpty());

        // The host comes: both items move to it.
        panel->setHost(true);
        QTRY_COMPARE_WITH_TIMEOUT(panel->registrations.size(), 2, 10000);
        QVERIFY(item->usesStatusNotifierItem());
        QVERIFY(other->usesStatusNotifierItem());
        const std::optional<HostView> view = panel->read();
        QVERIFY(view);
        QCOMPARE(view->status, QStringLiteral("Active"));

        // It goes again while the watcher stays: back to the tray, asked of the watcher rather than assumed.
        const int asked = panel->hostQuestions();
        panel->setHost(false);
        QTRY_VERIFY(item->usesTrayIcon());
        QTRY_VERIFY(other->usesTrayIcon());
        QVERIFY(panel->hostQuestions() >= asked + 2);

        panel->setHost(true);
        QTRY_VERIFY(item->usesStatusNotifierItem());
        QTRY_COMPARE(panel->registrations.size(), 4);
    }

    void watcherAtStartIsUsedAtOnce() {
        // Another app's connection: one bus connection serves one item, at the path hosts look for.
        auto item = std::make_unique<PanelStatusItem>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("anotherApp")));
        QTRY_VERIFY(item->usesStatusNotifierItem());
        const qsizetype before = panel->registrations.size();
        const QImage image = AppDelegate::createStatusIcon(Qt::red);
        item->setImage(image);
        item->show();
        QTRY_COMPARE(panel->registrations.size(), before + 1);
        const std::optional<HostView> view = panel->read();
        QVERIFY(view);
        QVERIFY(showsImage(*view, image));
    }
};

QTEST_MAIN(StatusNotifierItemTest)
#include "StatusNotifierItemTest.moc"
