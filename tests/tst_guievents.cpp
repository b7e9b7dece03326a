/*
 * Checks the messenger's custom GUI event classes through one table. For each class, the table
 * tells how to build two differing variants, turn their data into text, copy-construct and assign.
 * codes ties each class to its event type number and dynamic type. copies compares descriptions
 * after copy construction, clone and assignment. The other tests cover values read at
 * construction, default arguments, deletion through a QEvent pointer and delivery through the
 * event loop. Two events count as equal when their descriptions match, so a member left out of a
 * description goes unchecked.
 */
#include "MivoAccountEvents.h"
#include "MivoChooseFileEvents.h"
#include "MivoDataTypes.h"
#include "MivoMessageBoxEvents.h"
#include "MivoMessageEvents.h"
#include "MivoProtocolEvents.h"
#include "MivoPubdirEvents.h"
#include "MivoRosterEvents.h"

#include <QtTest/QtTest>

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

// These objects are kept at namespace scope so events built anywhere in the run can point at them.
// Variant 0 uses the A objects and variant 1 the B objects, and descriptions compare their
// addresses.
MivoAccountConnection accountA(QStringLiteral("gg"), QStringLiteral("1234"));
MivoAccountConnection accountB(QStringLiteral("jabber"), QStringLiteral("me@example.org"));
MivoSocket socketA, socketB;

MivoPluginAction action(int v)
{
    // action(0) describes as plugin0/answer0 and action(1) as plugin1/answer1, so the two variants
    // never share a plug-in action.
    return MivoPluginAction(QStringLiteral("plugin%1").arg(v), QStringLiteral("answer%1").arg(v));
}

QString describe(const MivoPluginAction &a)
{
    return a.plugin() + QLatin1Char('/') + a.action();
}

QString chooser(MivoChooseFileEvent *e)
{
    // Joins action, caption, folder and filter with '|'. A null filter is shown as <null>, so a
    // null filter and an empty one describe differently.
    return describe(e->getAction()) + QLatin1Char('|') + e->getCaption() + QLatin1Char('|')
        + e->getDir() + QLatin1Char('|')
        + (e->getFilter().isNull() ? QStringLiteral("<null>") : e->getFilter());
}

QString ptr(const void *p)
{
    // The address is written in hexadecimal, so a copied event matches only when it keeps the very
    // same pointer, not merely an equal object.
    return QString::number(quintptr(p), 16);
}

// One row per event class: how to build two different instances and how to show every member.
struct EventClass
{
    // The class's EventType. It is kept apart from make so theTwentyCodes can read every code
    // without building events.
    int code;
    // Builds variant 0 or 1. copies expects the two to describe differently unless the class holds
    // no data.
    std::function<QEvent *(int variant)> make;
    std::function<QString(QEvent *)> describe;
    // Copy-constructs through the concrete type, so the class's own copy constructor is the one
    // exercised.
    std::function<QEvent *(QEvent *)> copy;
    // Assigns the second event into the first through the concrete type. Both events must be of
    // the row's class.
    std::function<void(QEvent *, QEvent *)> assign;
    // Compared with the typeid of a built event. This proves make returns the named class rather
    // than a base.
    const std::type_info *type;
};

template<typename T>
EventClass eventClass(std::function<T *(int)> make, std::function<QString(T *)> describe)
{
    // The static_casts hold because each row's describe, copy and assign only ever receive events
    // built by that same row's make.
    return {int(T::EventType),
            [make](int v) -> QEvent * { return make(v); },
            [describe](QEvent *e) { return describe(static_cast<T *>(e)); },
            [](QEvent *e) -> QEvent * { return new T(*static_cast<T *>(e)); },
            [](QEvent *to, QEvent *from) { *static_cast<T *>(to) = *static_cast<T *>(from); },
            &typeid(T)};
}

template<typename T> EventClass accountEvent()
{
    // Used for classes whose only data is the account pointer. Variant 0 points at accountA and
    // variant 1 at accountB.
    return eventClass<T>([](int v) { return new T(v ? &accountB : &accountA); },
                         [](T *e) { return ptr(e->getAccount()); });
}

template<typename T> EventClass fileChooser()
{
    // The three file choosers share one constructor shape: action, caption, folder and filter.
    // Variant 1, for example, gives caption1, /dir1 and *.txt1.
    return eventClass<T>(
        [](int v) {
            return new T(action(v), QStringLiteral("caption%1").arg(v),
                         QStringLiteral("/dir%1").arg(v), QStringLiteral("*.txt%1").arg(v));
        },
        [](T *e) { return chooser(e); });
}

const QMap<QString, EventClass> &classes()
{
    // A function-local static, built on the first call and shared by every test. Rows are keyed by
    // class name so data tags can find them.
    static const QMap<QString, EventClass> table {
        {"MivoProtocolLoadedEvent",
         eventClass<MivoProtocolLoadedEvent>(
             [](int v) { return new MivoProtocolLoadedEvent(v ? "jabber" : "gg", v); },
             [](MivoProtocolLoadedEvent *e) {
                 return e->protocolName() + QString::number(e->loaded());
             })},
        {"MivoAccountLoggedInEvent",
         eventClass<MivoAccountLoggedInEvent>(
             [](int v) { return new MivoAccountLoggedInEvent(v ? &accountB : &accountA, !v); },
             [](MivoAccountLoggedInEvent *e) {
                 // Shows the account pointer and the two ids it held at construction. loggedIn is
                 // !v, so it is true for variant 0 and false for variant 1.
                 return ptr(e->getAccount()) + e->getProtocolId() + e->getAccountId()
                     + QString::number(e->loggedIn());
             })},
        {"MivoAccountPresenceChangedEvent", accountEvent<MivoAccountPresenceChangedEvent>()},
        {"MivoAccountAvatarReceivedEvent", accountEvent<MivoAccountAvatarReceivedEvent>()},
        {"MivoAccountReconnectingEvent", accountEvent<MivoAccountReconnectingEvent>()},
        {"MivoAccountEnabled", accountEvent<MivoAccountEnabled>()},
        {"MivoAccountDisabled", accountEvent<MivoAccountDisabled>()},
        {"MivoReadMessageEvent",
         eventClass<MivoReadMessageEvent>(
             [](int v) { return new MivoReadMessageEvent(MivoBuddy(QString::number(v), "b")); },
             [](MivoReadMessageEvent *e) { return e->getBuddy().uid() + e->getBuddy().name(); })},
        {"MivoUnreadMessageEvent",
         eventClass<MivoUnreadMessageEvent>(
             [](int v) { return new MivoUnreadMessageEvent(MivoBuddy("u", QString::number(v))); },
             [](MivoUnreadMessageEvent *e) { return e->getBuddy().uid() + e->getBuddy().name(); })},
        {"MivoShowRosterEvent",
         eventClass<MivoShowRosterEvent>(
             [](int v) { return new MivoShowRosterEvent(v); },
             [](MivoShowRosterEvent *e) { return QString::number(e->getShow()); })},
        {"MivoUpdateRosterFiltersEvent",
         eventClass<MivoUpdateRosterFiltersEvent>(
             [](int) { return new MivoUpdateRosterFiltersEvent; },
             [](MivoUpdateRosterFiltersEvent *) { return QString(); })},
        {"MivoPubdirSearchResultEvent",
         eventClass<MivoPubdirSearchResultEvent>(
             [](int v) {
                 QList<MivoArg> results {MivoArg("nick", v), MivoArg("city", "Gdańsk")};
                 // mid(0, v + 1) keeps one entry for variant 0 and both entries for variant 1. The
                 // variants therefore differ in length as well as in the nick value.
                 return new MivoPubdirSearchResultEvent(results.mid(0, v + 1));
             },
             [](MivoPubdirSearchResultEvent *e) {
                 QString s;
                 for (const MivoArg &a : e->results)
                     s += a.name + a.value.toString();
                 return s;
             })},
        {"MivoMessageBoxEvent",
         eventClass<MivoMessageBoxEvent>(
             [](int v) {
                 return new MivoMessageBoxEvent(
                     v ? MivoMessageBoxEvent::Warning : MivoMessageBoxEvent::Question,
                     QStringLiteral("title%1").arg(v), QStringLiteral("text%1").arg(v),
                     v ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No,
                     v ? QMessageBox::Ok : QMessageBox::No, action(v));
             },
             [](MivoMessageBoxEvent *e) {
                 // The two-string arg overload fills %2 and %3 with title and text at once. The
                 // button flags are shown as a number.
                 return QStringLiteral("%1|%2|%3|%4|%5|%6")
                     .arg(e->boxType)
                     .arg(e->title, e->text)
                     .arg(e->buttons.toInt())
                     .arg(e->defaultButton)
                     .arg(describe(e->pluginAction));
             })},
        {"MivoCustomBoxEvent",
         eventClass<MivoCustomBoxEvent>(
             [](int v) {
                 return new MivoCustomBoxEvent(
                     QStringLiteral("t%1").arg(v), {MivoField("label", QString::number(v))},
                     v ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel, action(v));
             },
             [](MivoCustomBoxEvent *e) {
                 // Title, button flags as a number and the action, followed by each field's label
                 // and value in order.
                 QString s = e->getTitle() + QString::number(e->getButtons().toInt())
                     + describe(e->pluginAction);
                 for (const MivoField &f : e->getFields())
                     s += f.label + f.value;
                 return s;
             })},
        {"MivoMessageBoxConfirmSslCertificateEvent",
         eventClass<MivoMessageBoxConfirmSslCertificateEvent>(
             [](int v) {
                 return new MivoMessageBoxConfirmSslCertificateEvent(v ? &socketB : &socketA,
                                                                     action(v));
             },
             [](MivoMessageBoxConfirmSslCertificateEvent *e) {
                 return ptr(e->socket) + describe(e->pluginAction);
             })},
        {"MivoMessageBoxRequestAuthorizationEvent",
         eventClass<MivoMessageBoxRequestAuthorizationEvent>(
             [](int v) {
                 return new MivoMessageBoxRequestAuthorizationEvent(
                     v ? &accountB : &accountA, QStringLiteral("let me in %1").arg(v), action(v));
             },
             [](MivoMessageBoxRequestAuthorizationEvent *e) {
                 return ptr(e->account) + e->text + describe(e->pluginAction);
             })},
        {"MivoChooseFileToOpenEvent", fileChooser<MivoChooseFileToOpenEvent>()},
        {"MivoChooseFilesToOpenEvent", fileChooser<MivoChooseFilesToOpenEvent>()},
        {"MivoChooseFileToSaveEvent", fileChooser<MivoChooseFileToSaveEvent>()},
        {"MivoChooseDirectoryEvent",
         eventClass<MivoChooseDirectoryEvent>(
             [](int v) {
                 // The directory chooser gets no filter, so its description ends with <null>.
                 return new MivoChooseDirectoryEvent(action(v), QStringLiteral("c%1").arg(v),
                                                     QStringLiteral("/d%1").arg(v));
             },
             [](MivoChooseDirectoryEvent *e) { return chooser(e); })},
    };
    return table;
}

} // namespace

class TestGuiEvents : public QObject
{
    Q_OBJECT
private slots:
    void codes_data();
    void codes();
    void theTwentyCodes();
    void copies_data() { codes_data(); }
    void copies();
    void accountSnapshot();
    void defaults();
    void deleteThroughQEvent();
    void postedThroughEventLoop();
};

void TestGuiEvents::codes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    // Each class name is paired with the type number it must report. codes checks both this number
    // and the class that make builds.
    const QList<QPair<const char *, int>> expected {
        {"MivoProtocolLoadedEvent", 1301},
        {"MivoAccountLoggedInEvent", 1303},
        {"MivoAccountPresenceChangedEvent", 1304},
        {"MivoPubdirSearchResultEvent", 1305},
        {"MivoAccountAvatarReceivedEvent", 1309},
        {"MivoAccountReconnectingEvent", 1310},
        {"MivoAccountEnabled", 1311},
        {"MivoAccountDisabled", 1312},
        {"MivoReadMessageEvent", 1313},
        {"MivoUnreadMessageEvent", 1314},
        {"MivoMessageBoxRequestAuthorizationEvent", 1401},
        {"MivoMessageBoxEvent", 1402},
        {"MivoCustomBoxEvent", 1403},
        {"MivoMessageBoxConfirmSslCertificateEvent", 1404},
        {"MivoShowRosterEvent", 1505},
        {"MivoUpdateRosterFiltersEvent", 1507},
        {"MivoChooseFileToOpenEvent", 10005},
        {"MivoChooseFilesToOpenEvent", 10006},
        {"MivoChooseFileToSaveEvent", 10007},
        {"MivoChooseDirectoryEvent", 10008},
    };
    // The class name is both the row's tag and its data, which codes uses to find the table row.
    for (const auto &e : expected)
        QTest::newRow(e.first) << QString::fromLatin1(e.first) << e.second;
}

void TestGuiEvents::codes()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QVERIFY(classes().contains(name));
    const EventClass &c = classes().value(name);
    // The unique_ptr deletes through QEvent *, which relies on QEvent's virtual destructor.
    std::unique_ptr<QEvent> event(c.make(0));
    QCOMPARE(int(event->type()), code);
    QCOMPARE(typeid(*event), *c.type);
}

void TestGuiEvents::theTwentyCodes()
{
    // The codes go into a set, so two classes sharing a code would shrink the count below 20.
    QSet<int> codes;
    for (const EventClass &c : classes())
        codes.insert(c.code);
    QCOMPARE(codes.size(), 20);
    // These numbers lie in the gaps between used codes and must stay free.
    for (int unused : {1302, 1306, 1307, 1308, 1506})
        QVERIFY(!codes.contains(unused));
    // Qt expects custom event types to lie between QEvent::User and QEvent::MaxUser.
    for (int code : codes)
        QVERIFY(code >= QEvent::User && code <= QEvent::MaxUser);
}

void TestGuiEvents::copies()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    const EventClass &c = classes().value(name);
    std::unique_ptr<QEvent> a(c.make(0)), b(c.make(1));
    const QString first = c.describe(a.get());

    std::unique_ptr<QEvent> copy(c.copy(a.get()));
    QCOMPARE(int(copy->type()), code);
    QCOMPARE(c.describe(copy.get()), first);

    // clone is QEvent's virtual copy. The typeid comparison fails when a class does not override
    // it and therefore clones as its base.
    std::unique_ptr<QEvent> cloned(a->clone());
    QCOMPARE(typeid(*cloned), *c.type);
    QCOMPARE(int(cloned->type()), code);
    QCOMPARE(c.describe(cloned.get()), first);

    // MivoUpdateRosterFiltersEvent holds no data, so both of its variants describe as the empty
    // string.
    if (name != QLatin1String("MivoUpdateRosterFiltersEvent"))
        QVERIFY(c.describe(b.get()) != first);
    // After variant 0 is assigned into variant 1, b must describe as a and keep its event type.
    c.assign(b.get(), a.get());
    QCOMPARE(c.describe(b.get()), first);
    QCOMPARE(int(b->type()), code);
}

void TestGuiEvents::accountSnapshot()
{
    MivoAccountConnection account(QStringLiteral("gg"), QStringLiteral("42"));
    MivoAccountLoggedInEvent event(&account, true);
    // The account's identity changes after the event was built. The event still reports gg and 42,
    // read at construction, while its account pointer stays the same.
    account.setIdentity(QStringLiteral("jabber"), QStringLiteral("someone@else"));
    QCOMPARE(event.getProtocolId(), QStringLiteral("gg"));
    QCOMPARE(event.getAccountId(), QStringLiteral("42"));
    QCOMPARE(event.getAccount(), &account);
    QVERIFY(event.loggedIn());

    // Pointers that the constructor does not use may be null.
    QVERIFY(!MivoAccountEnabled(nullptr).getAccount());
    QVERIFY(!MivoMessageBoxConfirmSslCertificateEvent(nullptr, MivoPluginAction()).socket);
    QVERIFY(!MivoMessageBoxRequestAuthorizationEvent(nullptr, "t", MivoPluginAction()).account);
}

void TestGuiEvents::defaults()
{
    // With no filter argument, the filter is a null string, which also counts as empty.
    MivoChooseDirectoryEvent directory(action(1), QStringLiteral("c"), QStringLiteral("/d"));
    QVERIFY(directory.getFilter().isNull());
    QVERIFY(directory.getFilter().isEmpty());

    MivoCustomBoxEvent custom(QStringLiteral("t"), {}, action(1));
    // Buttons default to no flags at all.
    QCOMPARE(custom.getButtons().toInt(), 0);

    MivoMessageBoxEvent box(MivoMessageBoxEvent::Information, "t", "x", QMessageBox::Ok,
                            QMessageBox::Ok);
    // The plug-in action defaults to a default-constructed MivoPluginAction.
    QVERIFY(box.pluginAction == MivoPluginAction());
}

void TestGuiEvents::deleteThroughQEvent()
{
    // Run under AddressSanitizer, a member left behind shows up as a leak.
    auto account
        = std::make_unique<MivoAccountConnection>(QStringLiteral("gg"), QStringLiteral("1"));
    // The account and the socket outlive every event below, so deleting an event must not delete
    // what it points at.
    auto socket = std::make_unique<MivoSocket>();
    // Every class is built and deleted through a QEvent pointer. Each one's members must therefore
    // be released through QEvent's virtual destructor.
    for (const EventClass &c : classes()) {
        QEvent *event = c.make(0);
        delete event;
    }
    // The same deletion with real, non-null pointers inside, for the classes that hold an account
    // or a socket.
    delete static_cast<QEvent *>(new MivoAccountLoggedInEvent(account.get(), true));
    delete static_cast<QEvent *>(new MivoAccountDisabled(account.get()));
    delete static_cast<QEvent *>(
        new MivoMessageBoxConfirmSslCertificateEvent(socket.get(), action(1)));
    // What the events pointed at is still there.
    QCOMPARE(account->getUid(), QStringLiteral("1"));
}

// A receiver in the interface, as the messenger's own would be.
class Receiver : public QObject
{
public:
    QStringList seen;
    // Handles three custom types and passes everything else on. Casting type() to int lets the
    // cases use the classes' EventType constants.
    bool event(QEvent *e) override
    {
        switch (int(e->type())) {
        case MivoProtocolLoadedEvent::EventType:
            seen << static_cast<MivoProtocolLoadedEvent *>(e)->protocolName();
            return true;
        case MivoChooseDirectoryEvent::EventType:
            seen << static_cast<MivoChooseDirectoryEvent *>(e)->getCaption();
            return true;
        case MivoAccountLoggedInEvent::EventType:
            seen << static_cast<MivoAccountLoggedInEvent *>(e)->getAccountId();
            return true;
        }
        // Every other event goes to QObject, so ordinary events keep working.
        return QObject::event(e);
    }
};

void TestGuiEvents::postedThroughEventLoop()
{
    Receiver receiver;
    // postEvent takes ownership of each event and deletes it after delivery.
    QCoreApplication::postEvent(&receiver, new MivoProtocolLoadedEvent(QStringLiteral("gg"), true));
    QCoreApplication::postEvent(&receiver, new MivoChooseDirectoryEvent(action(0), "pick", "/"));
    QCoreApplication::postEvent(&receiver, new MivoAccountLoggedInEvent(&accountA, true));
    // QTRY_COMPARE runs the event loop until the list matches or the wait times out. The expected
    // order shows that events are delivered in the order they were posted.
    QTRY_COMPARE(receiver.seen, QStringList({"gg", "pick", "1234"}));
}

QTEST_GUILESS_MAIN(TestGuiEvents)
#include "tst_guievents.moc"
