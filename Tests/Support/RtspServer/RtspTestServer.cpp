// rtsp-test-server: the RTSP server that the tests of the RTSP sources talk
// to. See README.md beside this file for its command line.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <unistd.h>

#include "MediaFactories.h"
#include "ServedPaths.h"
#include "ServerOptions.h"

namespace {

using Mirox::Testing::CMediaFactories;
using Mirox::Testing::CServedPaths;
using Mirox::Testing::ServerOptions;

constexpr const char* kListenAddress = "127.0.0.1";
// The "slow-answer" camera answers DESCRIBE this late (as a camera that
// first encodes a large keyframe answers): longer than a client's stall
// time, well inside its connect timeout. (GStreamer's server holds a
// shared media while it answers SETUP or PLAY, so a late answer there
// would hold up every other client of the path too.)
constexpr gulong kSlowAnswerUs = 6 * G_USEC_PER_SEC;
// Bound on the main-loop passes that let closing clients tear their media
// down before the server goes away.
constexpr int kMaxShutdownIterations = 10000;

gboolean quitOnSignal(gpointer loop)
{
	g_main_loop_quit(static_cast<GMainLoop*>(loop));
	return G_SOURCE_CONTINUE;
}

struct StdinWatch
{
	GMainLoop* loop;
	guint source;
};

gboolean quitOnStdinEof(gint fd, GIOCondition condition, gpointer data)
{
	auto* watch = static_cast<StdinWatch*>(data);
	char buffer[256];
	const ssize_t got = (condition & G_IO_IN) != 0 ? ::read(fd, buffer, sizeof buffer) : 0;
	if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN)))
		return G_SOURCE_CONTINUE;
	g_main_loop_quit(watch->loop);
	watch->source = 0;
	return G_SOURCE_REMOVE;
}

GstRTSPFilterResult closeEveryClient(GstRTSPServer*, GstRTSPClient*, gpointer)
{
	return GST_RTSP_FILTER_REMOVE;
}

// With the "slow-answer" quirk each client has a thread of its own (the
// server's thread pool), so the wait holds up only the client that asked.
constexpr gint kSlowAnswerClientThreads = 32;

GstRTSPStatusCode answerLate(GstRTSPClient*, GstRTSPContext*, gpointer)
{
	g_usleep(kSlowAnswerUs);
	return GST_RTSP_STS_OK;
}

void delayAnswersToClient(GstRTSPServer*, GstRTSPClient* client, gpointer)
{
	g_signal_connect(client, "pre-describe-request", G_CALLBACK(answerLate), nullptr);
}

GstRTSPAuth* makeAuthentication(const ServerOptions& options)
{
	GstRTSPAuth* auth = gst_rtsp_auth_new();
	GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
		CMediaFactories::kUserRole, nullptr);
	if (options.quirk == "digest") {
		gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
		gst_rtsp_auth_add_digest(auth, options.user.c_str(), options.password.c_str(), token);
	} else {
		gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
		gchar* basic = gst_rtsp_auth_make_basic(options.user.c_str(), options.password.c_str());
		gst_rtsp_auth_add_basic(auth, basic, token);
		g_free(basic);
	}
	gst_rtsp_token_unref(token);
	return auth;
}

int runServer(const ServerOptions& options)
{
	GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
	const guint termSource = g_unix_signal_add(SIGTERM, quitOnSignal, loop);
	const guint intSource = g_unix_signal_add(SIGINT, quitOnSignal, loop);
	StdinWatch stdinWatch {loop, 0};
	if (options.exitOnStdinEof) {
		stdinWatch.source = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
			quitOnStdinEof, &stdinWatch);
	}

	GstRTSPServer* server = gst_rtsp_server_new();
	gst_rtsp_server_set_address(server, kListenAddress);
	const std::string service = std::to_string(options.port);
	gst_rtsp_server_set_service(server, service.c_str());
	auto* paths = new CServedPaths(options);
	gst_rtsp_server_set_mount_points(server, paths->mountPoints());
	GstRTSPAuth* auth = options.authenticationEnabled() ? makeAuthentication(options) : nullptr;
	if (auth != nullptr)
		gst_rtsp_server_set_auth(server, auth);
	if (options.quirk == "slow-answer") {
		GstRTSPThreadPool* threads = gst_rtsp_server_get_thread_pool(server);
		gst_rtsp_thread_pool_set_max_threads(threads, kSlowAnswerClientThreads);
		g_object_unref(threads);
		g_signal_connect(server, "client-connected", G_CALLBACK(delayAnswersToClient), nullptr);
	}

	int status = 0;
	GError* error = nullptr;
	GSource* listening = gst_rtsp_server_create_source(server, nullptr, &error);
	if (listening == nullptr) {
		std::fprintf(stderr, "rtsp-test-server: cannot listen on %s:%u: %s\n", kListenAddress,
			static_cast<unsigned>(options.port), error != nullptr ? error->message : "unknown error");
		g_clear_error(&error);
		status = 1;
	} else {
		g_source_attach(listening, nullptr);
		std::printf("ready %d\n", gst_rtsp_server_get_bound_port(server));
		std::fflush(stdout);
		g_main_loop_run(loop);

		g_source_destroy(listening);
		g_source_unref(listening);
		gst_rtsp_server_client_filter(server, closeEveryClient, nullptr);
		for (int i = 0; i < kMaxShutdownIterations && g_main_context_iteration(nullptr, FALSE); ++i) {
		}
	}

	g_object_unref(server);
	if (auth != nullptr)
		g_object_unref(auth);
	delete paths;
	gst_rtsp_thread_pool_cleanup();
	if (stdinWatch.source != 0)
		g_source_remove(stdinWatch.source);
	g_source_remove(intSource);
	g_source_remove(termSource);
	g_main_loop_unref(loop);
	return status;
}

} // namespace

int main(int argc, char** argv)
{
	ServerOptions options;
	std::string error;
	if (!Mirox::Testing::parseServerOptions(argc, argv, options, error)) {
		if (error == "help") {
			std::fputs(Mirox::Testing::serverUsage(), stdout);
			return 0;
		}
		std::fprintf(stderr, "rtsp-test-server: %s\n%s", error.c_str(), Mirox::Testing::serverUsage());
		return 2;
	}
	// The command line is ours: GStreamer gets no options from it.
	gst_init(nullptr, nullptr);
	const int status = runServer(options);
	gst_deinit();
	return status;
}
