/*
 * Translates between a PLAY request and the playback client behind its media. The client is looked
 * up through the media's pipeline, and without one both adjust functions change nothing. On the
 * way in, a clock range is rewritten in place as seconds from the client's start, and the scale is
 * handed to the client. On the way out, the response reports the scale the client has stored.
 */
#include "PlayRequest.h"

#include <cmath>
#include <ctime>

#include "CommandSupport.h"
#include "PlaybackClient.h"

namespace Mirox {
namespace StreamHost {

namespace {

// The playback client of the request's media (held by the media), or null.
CPlaybackClient* playbackOf(GstRTSPContext* ctx)
{
	if (!ctx || !ctx->media)
		return nullptr;
	GstElement* element = gst_rtsp_media_get_element(ctx->media);
	CPlaybackClient* client = CPlaybackClient::fromPipeline(element);
	// Getting the element added a reference, which is dropped here; the client pointer stays
	// usable because the media still holds the pipeline.
	if (element)
		gst_object_unref(element);
	return client;
}

} // namespace

bool clockRangeUtcMs(const GstRTSPTime& time, const GstRTSPTime2& date, int64_t& utcMs)
{
	if (time.type != GST_RTSP_TIME_UTC || date.year < 1970 || date.year > 9999 || date.month < 1 ||
	    date.month > 12 || date.day < 1 || date.day > 31 || !std::isfinite(time.seconds) || time.seconds < 0 ||
	    time.seconds >= 86400 * 2)
		return false;
	struct tm day = {};
	day.tm_year = static_cast<int>(date.year) - 1900;
	day.tm_mon = static_cast<int>(date.month) - 1;
	day.tm_mday = static_cast<int>(date.day);
	const time_t midnight = ::timegm(&day);
	// A midnight from 1970 on is a multiple of 86400, so -1 can only mean failure.
	if (midnight == static_cast<time_t>(-1))
		return false;
	// For 2 January 1970 and 3.5 seconds this is 86400 * 1000 + 3500 = 86403500.
	utcMs = static_cast<int64_t>(midnight) * 1000 + static_cast<int64_t>(std::llround(time.seconds * 1000.0));
	return true;
}

GstRTSPStatusCode adjustPlayRequest(GstRTSPContext* ctx, GstRTSPTimeRange** range, GstSeekFlags* flags,
                                    gdouble* rate)
{
	CPlaybackClient* client = playbackOf(ctx);
	if (!client)
		return GST_RTSP_STS_OK;
	if (range && *range && (*range)->unit == GST_RTSP_RANGE_CLOCK) {
		GstRTSPTimeRange* asked = *range;
		int64_t fromUtcMs = 0;
		if (client->startUtcMs() <= 0 || !clockRangeUtcMs(asked->min, asked->min2, fromUtcMs)) {
			reportWarning("serve: PLAY: the clock range cannot be placed in the recording");
			return GST_RTSP_STS_INVALID_RANGE;
		}
		int64_t toUtcMs = 0;
		const bool haveTo = clockRangeUtcMs(asked->max, asked->max2, toUtcMs);
		asked->unit = GST_RTSP_RANGE_NPT;
		asked->min.type = GST_RTSP_TIME_SECONDS;
		// With a start of 1000000 ms, a request for 1002500 ms becomes position 2.5.
		asked->min.seconds = fromUtcMs > client->startUtcMs() ? (fromUtcMs - client->startUtcMs()) / 1000.0 : 0.0;
		if (haveTo && toUtcMs > fromUtcMs) {
			asked->max.type = GST_RTSP_TIME_SECONDS;
			asked->max.seconds = (toUtcMs - client->startUtcMs()) / 1000.0;
		} else {
			// An end that is absent, unreadable or not after the requested start leaves the range
			// open.
			asked->max.type = GST_RTSP_TIME_END;
			asked->max.seconds = 0;
		}
	}
	if (rate) {
		if (!client->setScale(*rate)) {
			reportWarning("serve: PLAY: scale " + std::to_string(*rate) + " refused");
			return GST_RTSP_STS_BAD_REQUEST;
		}
		*rate = 1.0;
	}
	// The rate is 1 by now, so the seek must not carry trick mode flags either.
	if (flags)
		*flags = static_cast<GstSeekFlags>(*flags & ~GST_SEEK_FLAG_TRICKMODE);
	return GST_RTSP_STS_OK;
}

void adjustPlayResponse(GstRTSPContext* ctx)
{
	CPlaybackClient* client = playbackOf(ctx);
	if (!client || !ctx->response)
		return;
	gchar* asked = nullptr;
	const bool scaleAsked =
	    ctx->request && gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_SCALE, &asked, 0) == GST_RTSP_OK;
	if (!scaleAsked && client->scale() == 1.0)
		return;
	// All existing Scale headers go first, so the response carries exactly one; the message then
	// owns the new string. A scale of -2 is sent as "-2.000".
	gst_rtsp_message_remove_header(ctx->response, GST_RTSP_HDR_SCALE, -1);
	gst_rtsp_message_take_header(ctx->response, GST_RTSP_HDR_SCALE, g_strdup_printf("%1.3f", client->scale()));
}

} // namespace StreamHost
} // namespace Mirox
