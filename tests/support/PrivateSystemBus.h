#pragma once

// A system bus of the test's own: a dbus-daemon started with a configuration in a scratch folder, with the
// python3-dbusmock templates of the login manager and UPower on it. The machine's own bus is never used.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "support/TempFolder.h"

extern char** environ;

namespace testing_support
{

class PrivateSystemBus
{
public:
    /** Starts the bus; address() is empty (and the test has failed) when it did not start. */
    PrivateSystemBus()
    {
        const auto socket = folder.file ("bus").getFullPathName().toStdString();
        const auto config = folder.file ("bus.conf");
        config.replaceWithText ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>system</type>\n"
                                "  <listen>unix:path=" +
                                socket +
                                "</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow user=\"*\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow receive_sender=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n");
        int out[2];
        if (::pipe (out) != 0)
        {
            ADD_FAILURE() << "no pipe";
            return;
        }
        daemon = spawn (
            {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.getFullPathName().toStdString()},
            out[1]);
        ::close (out[1]);
        // The daemon prints its address once it listens (or ends, closing the pipe).
        std::string printed;
        char c = 0;
        while (::read (out[0], &c, 1) == 1 && c != '\n')
            printed += c;
        ::close (out[0]);
        if (printed.empty())
        {
            ADD_FAILURE() << "dbus-daemon did not start (is the package dbus-daemon installed?)";
            return;
        }
        busAddress = printed;
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync (
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr)
        {
            ADD_FAILURE() << "cannot connect to the test's bus: " << error->message;
            g_error_free (error);
            busAddress.clear();
        }
    }

    ~PrivateSystemBus()
    {
        if (connection != nullptr)
        {
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }
        for (const auto pid : mocks)
            stop (pid);
        stop (daemon);
    }

    PrivateSystemBus (const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator= (const PrivateSystemBus&) = delete;

    const std::string& address() const { return busAddress; }

    /** Starts the dbusmock template (with its parameters, a JSON text) and waits until it owns busName. */
    ::testing::AssertionResult startTemplate (const std::string& name, const char* busName,
                                              const std::string& parameters = "{}")
    {
        if (connection == nullptr)
            return ::testing::AssertionFailure() << "no bus";
        mocks.push_back (
            spawn ({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", name, "--parameters", parameters},
                   -1, busAddress));
        // Asked until the name is there; the limit only keeps a broken installation from hanging the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (std::chrono::steady_clock::now() < end)
        {
            if (hasOwner (busName))
                return ::testing::AssertionSuccess();
            int status = 0;
            if (::waitpid (mocks.back(), &status, WNOHANG) == mocks.back())
            {
                mocks.pop_back();
                return ::testing::AssertionFailure()
                       << "the " << name << " mock ended (is python3-dbusmock installed?)";
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return ::testing::AssertionFailure() << "the " << name << " mock did not take " << busName;
    }

    /** Calls a method on the bus; the reply (to unref), or null with the error in whyNot. */
    GVariant* call (const char* service, const char* path, const char* interface, const char* method, GVariant* args,
                    std::string* whyNot = nullptr)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync (connection, service, path, interface, method, args, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr)
        {
            if (whyNot != nullptr)
                *whyNot = error->message;
            g_error_free (error);
        }
        return reply;
    }

    /** Sets a property of a mock's object (a floating variant, taken). */
    ::testing::AssertionResult setProperty (const char* service, const char* path, const char* interface,
                                            const char* name, GVariant* value)
    {
        std::string whyNot;
        GVariant* reply = call (service, path, "org.freedesktop.DBus.Properties", "Set",
                                g_variant_new ("(ssv)", interface, name, value), &whyNot);
        if (reply == nullptr)
            return ::testing::AssertionFailure() << "cannot set " << name << ": " << whyNot;
        g_variant_unref (reply);
        return ::testing::AssertionSuccess();
    }

    /** The inhibitor locks the login manager's mock holds: what, who, why, mode. */
    std::vector<std::array<std::string, 4>> inhibitors()
    {
        std::vector<std::array<std::string, 4>> held;
        GVariant* reply = call ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "ListInhibitors", nullptr);
        if (reply == nullptr)
        {
            ADD_FAILURE() << "ListInhibitors failed";
            return held;
        }
        GVariantIter* iter = nullptr;
        g_variant_get (reply, "(a(ssssuu))", &iter);
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        guint32 uid = 0, pid = 0;
        while (g_variant_iter_next (iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            held.push_back ({what, who, why, mode});
        g_variant_iter_free (iter);
        g_variant_unref (reply);
        return held;
    }

private:
    bool hasOwner (const char* busName)
    {
        GVariant* reply = call ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                g_variant_new ("(s)", busName));
        if (reply == nullptr)
            return false;
        gboolean owned = FALSE;
        g_variant_get (reply, "(b)", &owned);
        g_variant_unref (reply);
        return owned != FALSE;
    }

    /** Starts a program found on PATH, without the test's preloads (the simulated bus is not theirs to see), with
        its standard output on out (or /dev/null) and, given, the bus as its system bus. */
    static pid_t spawn (const std::vector<std::string>& args, int out, const std::string& systemBus = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            if (entry.rfind ("LD_PRELOAD=", 0) != 0 && entry.rfind ("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0)
                env.push_back (entry);
        }
        if (! systemBus.empty())
            env.push_back ("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus);
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        for (const auto& e : env)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (out >= 0)
            posix_spawn_file_actions_adddup2 (&actions, out, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Not the test's standard error: a daemon left behind by a test that died would hold the test runner's pipe
        // open, and the runner would wait for it.
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    static void stop (pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }

    TempFolder folder;
    pid_t daemon = -1;
    std::vector<pid_t> mocks;
    std::string busAddress;
    GDBusConnection* connection = nullptr;
};

} // namespace testing_support
