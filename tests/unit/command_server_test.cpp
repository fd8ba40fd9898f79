// The commands on the instance socket: the running program's server against
// a fake executor, on a real local socket, and the command line's client
// against it, against nothing and against a program that keeps silent.

#include "test_support.h"
#include "uCommandClient.h"
#include "uCommandServer.h"
#include "uSingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Builds a request with only a command name and an ID; 0 stands for no ID, which commands such as
// show require.
TCommandRequest command(const char *name, qint64 id = 0)
{
    TCommandRequest r;
    r.Command = QString::fromLatin1(name);
    r.Id = id;
    return r;
}

// A client that sends raw bytes and keeps whatever comes back, without
// blocking the server that runs on the same event loop.
class RawClient {
public:
    // The connection starts at once. readyRead collects what arrives, and on disconnect whatever
    // is still buffered is collected before closed() turns true, so received() is complete once
    // the connection has ended.
    explicit RawClient(const QString &path)
    {
        m_reading = QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QLocalSocket::disconnected, [this] {
            if (m_socket.bytesAvailable() > 0)
                m_received += m_socket.readAll();
            m_closed = true;
        });
        m_socket.connectToServer(path);
    }
    ::testing::AssertionResult connected()
    {
        // The wait also ends on a close, so a client that the server drops straight away does not
        // time out here.
        if (testsupport::waitUntil([&] { return m_socket.state() == QLocalSocket::ConnectedState || m_closed; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not connected: " << m_socket.errorString().toStdString();
    }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    void abort() { m_socket.abort(); }
    // Takes in no more than a byte of what comes, and leaves it there.
    void stopReading()
    {
        // With the handler gone and a one-byte read buffer, Qt stops draining the socket, so the
        // server's writes pile up in the system's buffers until those are full.
        QObject::disconnect(m_reading);
        m_socket.setReadBufferSize(1);
    }
    // Whether the other end closed, read or not.
    bool peerClosed()
    {
        // Asks the system directly with a zero timeout, because Qt is no longer reading and so
        // would not notice the close; POLLRDHUP is Linux's flag for the other end shutting down.
        pollfd end{int(m_socket.socketDescriptor()), POLLRDHUP, 0};
        return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
    void resumeReading()
    {
        // A read buffer size of 0 lifts Qt's limit again, and the readAll collects what already
        // sits in the buffer.
        m_reading = QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.setReadBufferSize(0);
        m_received += m_socket.readAll();
    }
    bool closed() const { return m_closed; }
    ::testing::AssertionResult waitClosed()
    {
        // Ten seconds, well over the 300 ms idle timeout that the dropping tests set.
        if (testsupport::waitUntil([&] { return m_closed; }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still open, " << m_received.size() << " bytes received";
    }
    QByteArray received() const { return m_received; }
    // Decodes with a 1 MiB output bound. A cut or empty stream gives nullopt, which compares
    // unequal to any expected reply.
    std::optional<TCommandReply> reply() const { return DecodeReply(m_received, 1 << 20, nullptr); }

private:
    QByteArray m_received;
    bool m_closed = false;
    QMetaObject::Connection m_reading;
    QLocalSocket m_socket; // last: it goes first, while what its signals touch is still there
};

class CommandServerTest : public ::testing::Test {
protected:
    // Each test gets its own data and runtime folders under a fresh temporary directory, so the
    // socket path from SocketPath is not shared with another test.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("data")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("runtime")));
        data = root.filePath(QStringLiteral("data"));
        runtime = root.filePath(QStringLiteral("runtime"));
        path = TSingleInstance::SocketPath(data, runtime);
    }

    // The running program, whose server answers through executor.
    void start()
    {
        // Start must report First, so this instance owns the socket, and its CommandServer is the
        // one the tests talk to.
        instance = std::make_unique<TSingleInstance>(data, runtime);
        ASSERT_EQ(instance->Start(), TSingleInstance::First);
        server = instance->CommandServer();
        ASSERT_NE(server, nullptr);
        // The wrapper records each request and then calls the executor member as it stands at that
        // moment, so a test can replace executor after start() and the new one is used.
        server->FExecutor = [this](const TCommandRequest &request, TCommandDone done) {
            requests.append(request);
            executor(request, std::move(done));
        };
    }

    // Sends a request and waits for the server to close the connection.
    std::optional<TCommandReply> ask(const TCommandRequest &request)
    {
        // One connection per request: the server answers and then closes, and the close is how the
        // test knows the reply is complete.
        RawClient client(path);
        EXPECT_TRUE(client.connected());
        client.send(EncodeRequest(request));
        EXPECT_TRUE(client.waitClosed());
        return client.reply();
    }

    QTemporaryDir root;
    QString data, runtime, path;
    std::unique_ptr<TSingleInstance> instance;
    TCommandServer *server = nullptr;
    QList<TCommandRequest> requests;
    // The default answer, for tests that only count requests: status 0 with the output "done\n".
    TCommandExecutor executor = [](const TCommandRequest &, TCommandDone done) { done({0, "done\n", {}}); };
};

// An executor's answer, an error with status 1 included, goes back unchanged. A thrown
// platform::Error becomes a status 1 reply carrying its message, and the server still takes the
// next request. Without an executor, every command gets a status 1 refusal.
TEST_F(CommandServerTest, AnswersEachCommandThroughTheExecutor)
{
    ASSERT_NO_FATAL_FAILURE(start());
    executor = [](const TCommandRequest &request, TCommandDone done) {
        if (request.Command == QLatin1String("list"))
            done({0, "7\tseven\n3\tthree\n", {}});
        else if (request.Command == QLatin1String("get"))
            done({1, {}, QStringLiteral("there is no clip %1").arg(request.Id)});
        else
            throw platform::Error(QStringLiteral("The disk is full."));
    };
    TCommandRequest list = command("list");
    list.Category = QStringLiteral("Work \u00e9");
    list.Limit = 2;
    EXPECT_EQ(ask(list), (TCommandReply{0, "7\tseven\n3\tthree\n", {}}));
    EXPECT_EQ(ask(command("get", 5)), (TCommandReply{1, {}, QStringLiteral("there is no clip 5")}));
    // A command that fails is answered with its failure, and the server goes on.
    EXPECT_EQ(ask(command("delete", 5)), (TCommandReply{1, {}, QStringLiteral("The disk is full.")}));
    EXPECT_EQ(ask(command("list")), (TCommandReply{0, "7\tseven\n3\tthree\n", {}}));
    // Four requests reached the executor, the one that threw among them, with the category's é and
    // the limit intact.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_TRUE(requests[0] == list);
    EXPECT_TRUE(requests[2] == command("delete", 5));

    server->FExecutor = nullptr;
    EXPECT_EQ(ask(command("show")), (TCommandReply{1, {}, QStringLiteral("the running Stashwell takes no commands")}));
}

// Refusals carry status 2 when the whole request was read and failed to decode, and status 1 when
// the head alone was refused; either way the reason follows "refused a request: ". None of them
// reaches the executor, and a good request sent afterwards is still served.
TEST_F(CommandServerTest, RefusesBadRequestsWithAReasonAndGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Lowered so that an input of 1001 bytes is over the cap.
    server->FLimits.MaxInputBytes = 1000;
    const QByteArray magic = "stashwell-command 1\n";
    const struct {
        const char *name;
        QByteArray bytes;
        TCommandReply reply;
    } cases[] = {
        {"an unknown command", EncodeRequest(command("format")), {2, {}, "refused a request: unknown command 'format'"}},
        {"an input past the cap",
         [] {
             TCommandRequest add = command("add");
             add.Input = QByteArray(1001, 'a');
             return EncodeRequest(add);
         }(),
         {2, {}, "refused a request: the input has 1001 bytes, more than the 1000 allowed"}},
        // Answered from the head alone: the gigabyte it announces never comes.
        {"a gigabyte announced", magic + QByteArray::fromHex("0000000040000000"),
         {1, {}, QStringLiteral("refused a request: the request has 1073741824 bytes, more than the %1 a request may have")
                     .arg(1000 + CommandRequestMarginBytes)}},
        {"another protocol", "GET / HTTP/1.0\r\n\r\n", {1, {}, "refused a request: not a request of this program"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(path);
        ASSERT_TRUE(client.connected());
        client.send(c.bytes);
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.reply(), c.reply) << client.received().toStdString();
    }
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(ask(command("list")), (TCommandReply{0, "done\n", {}}));
}

// Another start of the program finds this one running, sends it a show request and returns. The
// show request is carried out even while a command holds the server, once that command has been
// answered.
TEST_F(CommandServerTest, AStartWithoutACommandStillShowsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int shown = 0;
    instance->FOnShowRequest = [&] { ++shown; };
    TSingleInstance second(data, runtime);
    EXPECT_EQ(second.Start(), TSingleInstance::AnotherRuns);
    EXPECT_TRUE(second.Reached());
    EXPECT_TRUE(testsupport::waitUntil([&] { return shown == 1; }));

    // Also while a command is being carried out: the later start sends and
    // goes, and its request waits for its turn.
    TCommandDone held;
    // Keeps done without calling it, so the paste stays unanswered and the server stays busy until
    // held is called.
    executor = [&](const TCommandRequest &, TCommandDone done) { held = std::move(done); };
    RawClient busy(path);
    ASSERT_TRUE(busy.connected());
    busy.send(EncodeRequest(command("paste")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(held); }));
    TSingleInstance third(data, runtime);
    EXPECT_EQ(third.Start(), TSingleInstance::AnotherRuns);
    // Reached is true although the paste has not been answered: the later start does not wait for
    // its show to be carried out.
    EXPECT_TRUE(third.Reached());
    held({0, {}, {}});
    EXPECT_TRUE(testsupport::waitUntil([&] { return shown == 2; }));
    ASSERT_TRUE(busy.waitClosed());
    EXPECT_EQ(busy.reply(), (TCommandReply{0, {}, {}}));
}

// A client that stops short of a whole request is dropped after IdleTimeoutMs without any reply,
// and a client that connects behind it still gets its answer.
TEST_F(CommandServerTest, AClientThatSendsTooLittleIsDroppedAndTheNextServed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // 300 ms keeps the drops quick, well inside the ten seconds that waitClosed allows.
    server->FLimits.IdleTimeoutMs = 300;
    const QByteArray whole = EncodeRequest(command("list"));
    const struct {
        const char *name;
        QByteArray sent;
    } cases[] = {
        {"nothing", {}},
        {"a show request begun", "sho"},
        {"half a head", whole.left(10)},
        {"all but the last byte", whole.chopped(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient silent(path);
        ASSERT_TRUE(silent.connected());
        silent.send(c.sent);
        RawClient next(path);
        ASSERT_TRUE(next.connected());
        next.send(whole);
        ASSERT_TRUE(silent.waitClosed());
        // Dropped with nothing sent back, not even a refusal.
        EXPECT_EQ(silent.received(), QByteArray());
        ASSERT_TRUE(next.waitClosed());
        EXPECT_EQ(next.reply(), (TCommandReply{0, "done\n", {}}));
    }
    // Only the whole requests from the next clients reached the executor, one per case.
    EXPECT_EQ(requests.size(), std::size(cases));
}

// The server must not wait for good on a client that takes nothing. The 16 MiB answer fills the
// buffers, another client is answered in the meantime, and the stalled client is closed while
// holding only part of its answer.
TEST_F(CommandServerTest, AClientThatDoesNotReadItsAnswerIsDroppedWithoutHoldingUpTheNext)
{
    ASSERT_NO_FATAL_FAILURE(start());
    server->FLimits.IdleTimeoutMs = 300;
    // More than the system's socket buffers hold.
    const QByteArray large(16 * 1024 * 1024, 'x');
    executor = [&](const TCommandRequest &request, TCommandDone done) {
        done({0, request.Id == 1 ? large : QByteArray("small"), {}});
    };
    RawClient stalled(path);
    ASSERT_TRUE(stalled.connected());
    // Reading stops before the request goes out, so the answer cannot drain.
    stalled.stopReading();
    stalled.send(EncodeRequest(command("get", 1)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return requests.size() == 1; }));
    // Answered while the write to the first client is still blocked.
    EXPECT_EQ(ask(command("get", 2)), (TCommandReply{0, "small", {}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stalled.peerClosed(); }));
    // What it takes in now is what was under way when it was dropped.
    stalled.resumeReading();
    ASSERT_TRUE(stalled.waitClosed());
    // Less than the full 16 MiB, so the connection was cut in the middle of the answer.
    EXPECT_LT(stalled.received().size(), large.size());
}

// Fifty clients connect before any is answered. Those the server drops get nothing, and each one
// answered gets back its own ID, so no answer reaches the wrong client. At least MaxClients are
// answered, only answered requests reach the executor, and no command starts while another is
// still unanswered.
TEST_F(CommandServerTest, ManyClientsAtOnceAreEachAnsweredOrDropped)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Each answer comes later, so that the server has many waiting; never
    // two at once.
    int carrying = 0, mostAtOnce = 0;
    executor = [&](const TCommandRequest &request, TCommandDone done) {
        mostAtOnce = std::max(mostAtOnce, ++carrying);
        // done is copied into the timer, so the executor returns before answering; carrying drops
        // back when the timer fires.
        QTimer::singleShot(1, [&carrying, request, done] {
            --carrying;
            done({0, QByteArray::number(request.Id), {}});
        });
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 50; ++i)
        clients.push_back(std::make_unique<RawClient>(path));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(clients[i]->connected());
        clients[i]->send(EncodeRequest(command("pin", i + 1)));
    }
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(clients[i]->waitClosed());
        if (clients[i]->received().isEmpty())
            continue; // dropped: more were waiting than the server holds
        EXPECT_EQ(clients[i]->reply(), (TCommandReply{0, QByteArray::number(i + 1), {}}));
        ++answered;
    }
    // At least as many clients as the server holds at once are answered.
    EXPECT_GE(answered, server->FLimits.MaxClients);
    EXPECT_EQ(requests.size(), answered);
    EXPECT_EQ(mostAtOnce, 1);
    // After the crowd, the server still serves.
    EXPECT_EQ(ask(command("pin", 99)), (TCommandReply{0, "99", {}}));
}

// done may be called after its client has aborted, more than once, or after the program has ended.
// The answer is then dropped, a repeated call does nothing, and the next client still receives
// only its own answer.
TEST_F(CommandServerTest, AnAnswerForAClientThatWentAwayIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QList<TCommandDone> held;
    executor = [&](const TCommandRequest &, TCommandDone done) { held.append(std::move(done)); };
    {
        RawClient gone(path);
        ASSERT_TRUE(gone.connected());
        gone.send(EncodeRequest(command("paste")));
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 1; }));
        // Aborted while its command is still held, so the later answer has no client to go to.
        gone.abort();
    }
    // The executor answers from a timer, after the client went; and then
    // again, which changes nothing.
    QTimer::singleShot(50, [&] {
        held[0]({0, "late", {}});
        held[0]({0, "again", {}});
    });
    RawClient next(path);
    ASSERT_TRUE(next.connected());
    next.send(EncodeRequest(command("copy", 4)));
    // Waits until copy 4 is with the executor as well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 2; }));
    // A second answer to the first request changes nothing.
    held[0]({0, "twice", {}});
    held[1]({0, "copied", {}});
    ASSERT_TRUE(next.waitClosed());
    EXPECT_EQ(next.reply(), (TCommandReply{0, "copied", {}}));

    // An answer after the program closed its socket goes nowhere.
    RawClient last(path);
    ASSERT_TRUE(last.connected());
    last.send(EncodeRequest(command("hide")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.size() == 3; }));
    // Destroying the instance closes its socket while the hide is still held. Calling held[2]
    // afterwards must neither crash nor write anything, and the client sees the close with nothing
    // received.
    instance.reset();
    held[2]({0, "after the end", {}});
    ASSERT_TRUE(last.waitClosed());
    EXPECT_EQ(last.received(), QByteArray());
}

// Only a peer running as the same user is answered. With every permission opened, a request from
// user 65534 is closed without being read, and only the list from the root run reaches the
// executor.
TEST_F(CommandServerTest, AnotherUsersRequestIsClosedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a process as another user";
    // The first wall taken down: the folders and the socket let everyone in,
    // and only the check of the peer is left.
    const auto reachable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(root.path(), reachable));
    ASSERT_TRUE(QFile::setPermissions(runtime, reachable));
    ASSERT_NO_FATAL_FAILURE(start());
    // 0x7777 sets every read, write and execute flag of QFileDevice::Permissions, so the socket
    // file itself stops no one.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));

    const auto runPeer = [&](const QString &program, QStringList args) {
        QProcess peer;
        // The peer program and its socket come last, after any arguments of the wrapper that runs
        // it.
        args.append({QStringLiteral(COMMAND_PEER), path});
        peer.start(program, args);
        // The server answers on this event loop while the peer waits.
        EXPECT_TRUE(peer.waitForStarted(10000));
        EXPECT_TRUE(testsupport::waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit) << peer.readAllStandardError().toStdString();
        return peer.readAllStandardOutput();
    };
    // env runs the peer as this user; the second line break is the one at the end of the server's
    // "done\n" output.
    EXPECT_EQ(runPeer(QStringLiteral("env"), {}), QByteArray("answered 0 done\n\n"));
    // setpriv switches the real and effective user and group IDs to 65534 and drops the
    // supplementary groups, so the peer runs as another user.
    EXPECT_EQ(runPeer(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups")}),
              QByteArray("failed: Stashwell closed the connection without answering\n"));
    EXPECT_EQ(requests.size(), 1);
}

// The command line's client, run on a thread of its own while the server
// answers on the test's event loop.
class RunCommandTest : public CommandServerTest {
protected:
    // The exit status and the bytes written to standard output and standard error; status stays -1
    // until RunCommand returns.
    struct Run {
        int status = -1;
        QByteArray out, err;
    };

    // A runtimeDir of "-" stands for the fixture's runtime folder, so that an empty string can
    // still be passed to mean none.
    Run run(const QStringList &args, const QByteArray &input = {}, const QString &runtimeDir = QString::fromLatin1("-"))
    {
        const TCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.Action, TCommandLine::Command) << line.Problem.toStdString();
        // Standard input is a temporary file holding input, rewound so that RunCommand reads it
        // from the start.
        FILE *in = std::tmpfile();
        std::fwrite(input.constData(), 1, size_t(input.size()), in);
        std::rewind(in);
        char *outBytes = nullptr, *errBytes = nullptr;
        size_t outSize = 0, errSize = 0;
        // open_memstream collects the output in memory. The pointer and size can be read only once
        // the stream is flushed or closed, which is why they are copied after fclose.
        FILE *out = open_memstream(&outBytes, &outSize);
        FILE *err = open_memstream(&errBytes, &errSize);
        std::atomic<bool> finished = false;
        Run result;
        const QString runtimeUsed = runtimeDir == QLatin1String("-") ? runtime : runtimeDir;
        // RunCommand blocks until it has an answer, while the server answers on this thread's
        // event loop. So the client runs on a thread of its own, and waitUntil keeps events
        // flowing here.
        std::thread client([&] {
            result.status = RunCommand(line, data, runtimeUsed, offline, in, out, err, {2000, 5000});
            finished = true;
        });
        EXPECT_TRUE(testsupport::waitUntil([&] { return finished.load(); }, 20000));
        client.join();
        std::fclose(in);
        std::fclose(out);
        std::fclose(err);
        result.out = QByteArray(outBytes, qsizetype(outSize));
        result.err = QByteArray(errBytes, qsizetype(errSize));
        std::free(outBytes);
        std::free(errBytes);
        return result;
    }

    // What RunCommand falls back on when no program can be reached; the tests set it or clear it
    // with nullptr.
    TOfflineRunner offline;
};

// The output goes to standard output byte for byte, NULs and 0xFF included. An error reply goes to
// standard error behind "stashwell: " with status 1. add's binary standard input arrives in the
// request unchanged.
TEST_F(RunCommandTest, PrintsTheProgramsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    executor = [](const TCommandRequest &request, TCommandDone done) {
        if (request.Command == QLatin1String("add"))
            done({0, {}, {}});
        else if (request.Id == 5)
            done({1, {}, QStringLiteral("there is no clip 5 in Work")});
        else
            done({0, QByteArray("\x89PNG\0\xff", 6), {}});
    };
    const struct {
        QStringList args;
        QByteArray input;
        int status;
        QByteArray out;
        const char *err;
    } cases[] = {
        {{"get", "2", "--format", "image"}, {}, 0, QByteArray("\x89PNG\0\xff", 6), ""},
        {{"get", "5", "--category", "Work"}, {}, 1, {}, "stashwell: there is no clip 5 in Work\n"},
        {{"add", "--format", "image"}, QByteArray("\0\x01\x02\xff", 4), 0, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Run r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, QByteArray(c.err));
    }
    ASSERT_EQ(requests.size(), 3);
    TCommandRequest add = command("add");
    add.Format = QStringLiteral("image");
    add.Input = QByteArray("\0\x01\x02\xff", 4);
    EXPECT_TRUE(requests[2] == add);
}

// The cap from settings.ini is checked before anything is sent. An empty input, or one a byte over
// 1 MiB, fails with status 1, while exactly 1 MiB goes through, so just one request reaches the
// executor.
TEST_F(RunCommandTest, AddSendsNothingForAnEmptyOrOversizedInput)
{
    {
        QFile settings(QDir(data).filePath(QStringLiteral("settings.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // maxformatmib=1 sets the cap to 1 MiB, which is 1048576 bytes.
        settings.write("[capture]\nmaxformatmib=1\n");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const Run empty = run({"add"}, {});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, QByteArray("stashwell: standard input is empty: nothing to add\n"));
    const Run large = run({"add"}, QByteArray(1024 * 1024 + 1, 'a'));
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.err, "stashwell: standard input holds more than 1 MiB, the most a clip may have ([capture] "
                         "maxformatmib in " + QDir(data).filePath(QStringLiteral("settings.ini")).toLocal8Bit()
                             + "); nothing was added\n");
    // The cap itself is taken.
    const Run atCap = run({"add"}, QByteArray(1024 * 1024, 'a'));
    EXPECT_EQ(atCap.status, 0) << atCap.err.toStdString();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Input.size(), 1024 * 1024);
}

// Leaves a socket file at path that nobody listens on, as a program that
// was killed does.
::testing::AssertionResult leaveSocketFile(const QString &path)
{
    // Binding creates the socket file; closing the descriptor without unlinking leaves that file
    // with no listener.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zeroed address already holds.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return ::testing::AssertionFailure() << "path too long";
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The descriptor is closed whether or not the bind worked.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        return ::testing::AssertionFailure() << "cannot bind " << name.constData();
    return ::testing::AssertionSuccess();
}

// Runs once with no socket file and once with a stale one. Either way list falls back to the
// offline runner's answer and keeps its --limit, while copy, for which the runner has no answer,
// reports that the program is not running, with status 1.
TEST_F(RunCommandTest, WithoutAProgramTheFilesAnswerOrItIsSaid)
{
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "a program ended and left its socket" : "no program ever ran");
        if (ended) {
            ASSERT_TRUE(leaveSocketFile(path));
        }
        QList<TCommandRequest> asked;
        // Returning nullopt says that the command needs the running program.
        offline = [&](const TCommandRequest &request) -> std::optional<TCommandReply> {
            asked.append(request);
            if (request.Command == QLatin1String("list"))
                return TCommandReply{0, "1\tfrom the file\n", {}};
            return std::nullopt;
        };
        const Run list = run({"list", "--limit", "1"});
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.out, QByteArray("1\tfrom the file\n"));
        EXPECT_EQ(list.err, QByteArray());
        const Run copy = run({"copy", "1"});
        EXPECT_EQ(copy.status, 1);
        EXPECT_EQ(copy.out, QByteArray());
        EXPECT_EQ(copy.err, QByteArray("stashwell: Stashwell is not running\n"));
        ASSERT_EQ(asked.size(), 2);
        EXPECT_EQ(asked[0].Limit, 1);
    }
    offline = nullptr;
    // Without a runtime folder no program can be reached either.
    const Run noRuntime = run({"show"}, {}, QString());
    EXPECT_EQ(noRuntime.status, 1);
    EXPECT_EQ(noRuntime.err, QByteArray("stashwell: Stashwell is not running\n"));
}

// With nothing taking the connection, SendCommand must end as Failed with "did not answer" within
// the limits passed here, and must pass no output on.
TEST_F(RunCommandTest, AProgramThatNeverAnswersIsGivenUpOn)
{
    // It listens, but takes no connection: the system accepts in its place.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(path));
    const TCommandLine line = ParseCommandLine({"list"});
    QByteArray out;
    const TCommandSent sent = SendCommand(path, line.Request, [&](QByteArrayView piece) { out += piece; }, {1000, 300});
    EXPECT_EQ(sent.Outcome, TCommandSent::Failed);
    EXPECT_EQ(sent.Error, QStringLiteral("Stashwell did not answer"));
    EXPECT_EQ(out, QByteArray());
}

// In each case the fake writes its answer and closes once the whole request is in: an empty
// answer, a valid answer cut two bytes short, and bytes of another protocol. Output bytes that
// have already arrived reach standard output before the failure is known.
TEST_F(RunCommandTest, AProgramThatClosesOrAnswersGarbageFails)
{
    QLocalServer fake;
    ASSERT_TRUE(fake.listen(path));
    // It answers once it has the whole request, as the program does.
    const qsizetype requestBytes = EncodeRequest(ParseCommandLine({"list"}).Request).size();
    QByteArray answer;
    QObject::connect(&fake, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = fake.nextPendingConnection();
        // answer is captured by reference, so the answer written is the one the current case set.
        const auto answerWhole = [&answer, socket, requestBytes] {
            if (socket->bytesAvailable() < requestBytes)
                return;
            socket->readAll();
            socket->write(answer);
            socket->disconnectFromServer();
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, answerWhole);
        // Also called straight away, for a request that was already buffered before readyRead was
        // connected.
        answerWhole();
    });
    // 18 + 1 + 4 + 8 + 6 = 37 bytes, so chopped(2) leaves "abcd" of the output.
    const QByteArray good = EncodeReply({0, "abcdef", {}});
    const struct {
        const char *name;
        QByteArray answer;
        const char *out;
        const char *err;
    } cases[] = {
        {"closed at once", {}, "", "stashwell: Stashwell closed the connection without answering\n"},
        {"closed half way", good.chopped(2), "abcd", "stashwell: Stashwell closed the connection before it finished answering\n"},
        {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n", "",
         "stashwell: Stashwell's answer cannot be read: not an answer of this program\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        const Run r = run({"list"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, QByteArray(c.out));
        EXPECT_EQ(r.err, QByteArray(c.err));
    }
}

} // namespace
