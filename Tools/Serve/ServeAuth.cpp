/*
 * Adds logging of refused logins to the stock RTSP authentication and builds the object that holds
 * the single account. The stock check still makes the decision; the subclass only looks at the
 * outcome and passes it on unchanged. The user name it logs is cut out of the Authorization header
 * by a small parser.
 */
#include "ServeAuth.h"

#include "CommandSupport.h"

namespace {

struct ServeAuth
{
	GstRTSPAuth parent;
};

struct ServeAuthClass
{
	GstRTSPAuthClass parent_class;
};

GType serve_auth_get_type();

G_DEFINE_TYPE(ServeAuth, serve_auth, GST_TYPE_RTSP_AUTH)

gboolean checkAndLog(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check)
{
	const gboolean allowed = GST_RTSP_AUTH_CLASS(serve_auth_parent_class)->check(auth, ctx, check);
	if (allowed || !ctx || !ctx->request)
		return allowed;
	// The header string belongs to the request and must not be freed.
	gchar* header = nullptr;
	if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &header, 0) != GST_RTSP_OK || !header)
		return allowed; // the first request of a client, before the challenge
	const char* ip = ctx->conn ? gst_rtsp_connection_get_ip(ctx->conn) : nullptr;
	Mirox::StreamHost::reportWarning("serve: authentication failed for user '" +
	                                 Mirox::StreamHost::authorizationUser(header) + "' from " +
	                                 (ip ? ip : "an unknown address"));
	return allowed;
}

void serve_auth_init(ServeAuth*) {}

void serve_auth_class_init(ServeAuthClass* klass)
{
	GST_RTSP_AUTH_CLASS(klass)->check = checkAndLog;
}

} // namespace

namespace Mirox {
namespace StreamHost {

const char* const kServeRole = "viewer";

std::string authorizationUser(const std::string& header)
{
	const std::string key = "username=\"";
	const size_t start = header.find(key);
	if (start == std::string::npos)
		return "";
	std::string user;
	// Copying stops at the closing quote, at the end of the header or after 64 characters. Bytes
	// outside printable ASCII become '?', so a name cannot put line breaks into the log.
	for (size_t i = start + key.size(); i < header.size() && header[i] != '"' && user.size() < 64; ++i) {
		const unsigned char c = static_cast<unsigned char>(header[i]);
		user += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
	}
	return user;
}

GstRTSPAuth* newServeAuth(const std::string& user, const std::string& password)
{
	GstRTSPAuth* auth = GST_RTSP_AUTH(g_object_new(serve_auth_get_type(), nullptr));
	gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
	// The token ties the account to the viewer role, which is what media factories compare with
	// their permissions.
	GstRTSPToken* token =
	    gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kServeRole, nullptr);
	gst_rtsp_auth_add_digest(auth, user.c_str(), password.c_str(), token);
	// The auth object keeps its own reference to the token, so the local one is released.
	gst_rtsp_token_unref(token);
	return auth;
}

} // namespace StreamHost
} // namespace Mirox
