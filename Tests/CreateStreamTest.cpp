// Stream source creation: which class a configuration leads to, with which
// arguments, server record, parameter object and log lines; and that
// configurations of any shape give no source rather than a crash.

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "CreateStream.h"
#include "CreateStreamInternal.h"
#include "EncryptParameters.h"
#include "Infra/LastError.h"
#include "Infra/Log.h"
#include "Support/FakeStreamSource.h"
#include "Support/LogLines.h"

namespace Mirox {
namespace Stream {
namespace Testing {
namespace {

using Component::TComPtr;

Json::Value parseJson(const char* text)
{
	Json::Value value;
	if (!text)
		return value;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	const size_t length = std::char_traits<char>::length(text);
	if (!reader->parse(text, text + length, &value, &errors))
		ADD_FAILURE() << "bad JSON in the table: " << errors << "\n" << text;
	return value;
}

/// A creation call as the table writes it: instance(0, 0, "Mirox3"),
/// instanceUrl("rtsp://...", 0), create("a.mp4", "Mirox").
std::string callText(const FakeCall& call)
{
	std::ostringstream out;
	switch (call.kind) {
	case FakeCall::create: out << "create(\"" << call.name << "\", \"" << call.family << "\")"; break;
	case FakeCall::instance:
		out << "instance(" << call.channel << ", " << int(call.type) << ", \"" << call.family << "\")";
		break;
	case FakeCall::instanceUrl:
		out << "instanceUrl(" << (call.url ? "\"" + *call.url + "\"" : std::string("null")) << ", " << call.mode
		    << ")";
		break;
	default: out << kindName(call.kind); break;
	}
	return out.str();
}

/// The server record's texts and port as JSON, null texts left out; "none"
/// for ServerInfo::none.
Json::Value serverJson(const RecordedServer& server)
{
	if (server.none)
		return Json::Value("none");
	Json::Value json(Json::objectValue);
	auto text = [&](const char* key, const std::optional<std::string>& value) {
		if (value)
			json[key] = *value;
	};
	text("address", server.address);
	json["port"] = Json::Int64(server.port);
	text("userName", server.userName);
	text("password", server.password);
	text("protocol", server.protocol);
	text("url", server.url);
	return json;
}

/// Our error lines, with the line number as N: "Src/CreateStream:N: unknown stream type!\n".
std::vector<std::string> creationLogLines(const Infra::CLogCaptureForTesting& capture)
{
	std::vector<std::string> lines;
	for (const Infra::LogLine& line : capture.lines()) {
		if (line.text.find("Src/CreateStream") == std::string::npos)
			continue;
		EXPECT_EQ(line.level, Infra::logLevelError) << line.text;
		lines.push_back(withoutLineNumbers(line.text, "Src/CreateStream"));
	}
	return lines;
}

/// Every class a row may ask for, each behind its own fake factory, all
/// recording into one log so that a row sees the one call that was made.
class CFakeWorld
{
public:
	explicit CFakeWorld(const std::vector<std::string>& extraClasses)
	{
		for (const char* clsid : {"Local.MediaRealStream", "Rtsp.MediaRealStream", "Rtp.MediaRealStream",
		                          "Rtsp.MediaFileStream"})
			add(clsid);
		for (const std::string& clsid : extraClasses)
			add(clsid.c_str());
	}

	void refuseCreation()
	{
		for (auto& factory : m_factories) {
			factory->setCreateFails(true);
			factory->setInstanceFails(true);
		}
	}

	CFakeCallLog& log() { return *m_log; }

	/// The source that the factory of `clsid` made last.
	TComPtr<CFakeStreamSource> lastSource(const std::string& clsid) const
	{
		for (const auto& factory : m_factories)
			if (clsid == factory->clsid())
				return factory->lastSource();
		return TComPtr<CFakeStreamSource>();
	}

private:
	void add(const char* clsid)
	{
		m_factories.push_back(std::make_unique<CFakeStreamSourceFactory>(clsid, m_log));
		EXPECT_TRUE(m_factories.back()->registered()) << clsid;
	}

	std::shared_ptr<CFakeCallLog> m_log = std::make_shared<CFakeCallLog>();
	std::vector<std::unique_ptr<CFakeStreamSourceFactory>> m_factories;
};

struct CreationRow
{
	const char* name;
	const char* config;                    ///< JSON text
	const char* fileName;                  ///< createFileStream with this file; nullptr: getRealStream
	std::vector<std::string> extraClasses; ///< registered besides Local/Rtsp/Rtp and Rtsp.MediaFileStream
	const char* clsid;                     ///< the class asked for; nullptr: no creation call, no source
	const char* call;                      ///< the creation call (callText)
	const char* server;                    ///< "\"none\"" or the expected serverJson as JSON text
	const char* parameters;                ///< the config call's object as JSON text; nullptr: no config call
	std::vector<std::string> logs;         ///< our error lines
	bool factoryRefuses = false;           ///< the factories return nothing
};

std::ostream& operator<<(std::ostream& out, const CreationRow& row)
{
	return out << row.name;
}

// Configurations are spelled out in full so that a row reads on its own.
const CreationRow kCreationRows[] = {
    // The local encoder.
    {"LocalEncoderFromChannelAndStreamOnly", R"({"VideoChannel": 0, "VideoStream": "Main"})", nullptr, {},
     "Local.MediaRealStream", R"(instance(0, 0, "Mirox3"))", R"("none")", nullptr, {}},
    {"LocalEncoderWithEmptyDeviceInfo",
     R"({"VideoChannel": 7, "VideoStream": "Extra2", "DeviceInfo": {}, "Channel": "ignored"})", nullptr, {},
     "Local.MediaRealStream", R"(instance(7, 2, "Mirox3"))", R"("none")", nullptr, {}},
    {"LocalEncoderWithEmptyDeviceArray", R"({"VideoChannel": 1, "VideoStream": "Snapshot", "DeviceInfo": []})",
     nullptr, {}, "Local.MediaRealStream", R"(instance(1, 4, "Mirox3"))", R"("none")", nullptr, {}},
    {"LocalEncoderWithNullDeviceInfo", R"({"VideoChannel": 2, "VideoStream": "Talkback", "DeviceInfo": null})",
     nullptr, {}, "Local.MediaRealStream", R"(instance(2, 5, "Mirox3"))", R"("none")", nullptr, {}},
    {"UnknownStreamNameIsMain", R"({"VideoChannel": 3, "VideoStream": "Extra4"})", nullptr, {},
     "Local.MediaRealStream", R"(instance(3, 0, "Mirox3"))", R"("none")", nullptr,
     {"Src/CreateStream:N: unknown stream type!\n"}},
    {"StreamNamesAreCaseSensitive", R"({"VideoChannel": 3, "VideoStream": "main"})", nullptr, {},
     "Local.MediaRealStream", R"(instance(3, 0, "Mirox3"))", R"("none")", nullptr,
     {"Src/CreateStream:N: unknown stream type!\n"}},

    // The streaming-protocol path.
    {"Mirox3TakesRtspEvenWithItsOwnClassRegistered",
     R"({"VideoChannel": 1, "VideoStream": "Extra1", "DeviceInfo": {"Address": "10.0.0.2", "Port": 554,
         "UserName": "admin", "Password": "pw", "ProtocolType": "Mirox3"}})",
     nullptr, {"Mirox.MediaRealStream", "Mirox3.MediaRealStream"}, "Rtsp.MediaRealStream",
     R"(instance(1, 1, "Mirox"))",
     R"({"address": "10.0.0.2", "port": 554, "userName": "admin", "password": "pw", "protocol": "Mirox3.0-RPC"})",
     nullptr, {}},
    {"Mirox2WithoutItsClassTakesRtsp",
     R"({"VideoChannel": 4, "VideoStream": "Extra3", "DeviceInfo": {"Address": "cam.local", "Port": 34567,
         "ProtocolType": "Mirox2"}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(4, 3, "Mirox"))",
     R"({"address": "cam.local", "port": 34567, "protocol": "Mirox2.0-DVRIP"})", nullptr, {}},
    {"TalkbackTakesRtpWithoutServerRecord",
     R"({"VideoChannel": 0, "VideoStream": "Talkback", "DeviceInfo": {"Address": "10.0.0.2", "Port": 554,
         "ProtocolType": "Mirox3"}})",
     nullptr, {}, "Rtp.MediaRealStream", R"(instance(0, 5, "Mirox"))", R"("none")", nullptr, {}},
    {"OnvifPortIsTheHttpPort",
     R"({"VideoChannel": 2, "VideoStream": "Main", "DeviceInfo": {"Address": "10.0.0.9", "Port": 554,
         "HttpPort": 8080, "ProtocolType": "Onvif"}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(2, 0, "Onvif"))", R"({"address": "10.0.0.9", "port": 8080})",
     nullptr, {}},
    {"HttpPortCountsOnlyForOnvif",
     R"({"VideoChannel": 2, "VideoStream": "Main", "DeviceInfo": {"Address": "10.0.0.9", "Port": 554,
         "HttpPort": 8080, "ProtocolType": "Vendor"}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(2, 0, "Vendor"))", R"({"address": "10.0.0.9", "port": 554})",
     nullptr, {}},
    {"MissingProtocolIsEmptyText",
     R"({"VideoChannel": 5, "VideoStream": "Main", "DeviceInfo": {"Address": "10.0.0.2", "Port": 554}})", nullptr,
     {}, "Rtsp.MediaRealStream", R"(instance(5, 0, ""))", R"({"address": "10.0.0.2", "port": 554})", nullptr, {}},
    {"AnyMiroxPrefixFoldsToTheFamily",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "Mirox4"}})", nullptr,
     {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "Mirox"))", R"({"port": 80})", nullptr, {}},
    {"ProtocolNamesAreCaseSensitive",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "mirox3"}})", nullptr,
     {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "mirox3"))", R"({"port": 80})", nullptr, {}},
    {"GeneralWithoutItsClassTakesRtsp",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://10.0.0.2/main"}]}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "General"))", R"({"port": 80})", nullptr, {}},
    {"WrongTypedDeviceKeysAreLeftUnset",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Address": 10, "Port": "554",
         "UserName": ["admin"], "Password": {"x": 1}, "ProtocolType": "Vendor"}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "Vendor"))", R"({"port": 0})", nullptr,
     {"Src/CreateStream:N: DeviceInfo member Address is not a text!\n",
      "Src/CreateStream:N: DeviceInfo member Port is not a port number!\n",
      "Src/CreateStream:N: DeviceInfo member UserName is not a text!\n",
      "Src/CreateStream:N: DeviceInfo member Password is not a text!\n"}},
    {"NegativePortIsNoPort",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Address": "10.0.0.2", "Port": -554,
         "ProtocolType": "Onvif", "HttpPort": -80}})",
     nullptr, {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "Onvif"))", R"({"address": "10.0.0.2", "port": 0})",
     nullptr,
     {"Src/CreateStream:N: DeviceInfo member Port is not a port number!\n",
      "Src/CreateStream:N: DeviceInfo member HttpPort is not a port number!\n"}},
    {"RtspFactoryReturningNothingGivesNull",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "Mirox3"}})", nullptr,
     {}, "Rtsp.MediaRealStream", R"(instance(0, 0, "Mirox"))", R"({"port": 80, "protocol": "Mirox3.0-RPC"})",
     nullptr, {}, true},

    // A registered class of the protocol's own.
    {"RegisteredClassOfAnotherProtocolGivesNull",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "Onvif"}})", nullptr,
     {"Onvif.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr, {}},
    {"RegisteredMiroxClassWithMirox2GivesNull",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"Port": 80, "ProtocolType": "Mirox2"}})", nullptr,
     {"Mirox.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr, {}},

    // The generic path.
    {"GeneralTcpMainStream",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Channel": 0, "DeviceInfo": {"Address": "10.0.0.2",
         "Port": 554, "UserName": "admin", "Password": "pw", "ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://10.0.0.2/main",
                          "ExtraStreamUrl": "rtsp://10.0.0.2/extra"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://10.0.0.2/main", 0))",
     R"({"address": "10.0.0.2", "port": 554, "userName": "admin", "password": "pw",
         "url": "rtsp://10.0.0.2/main"})",
     "{}", {}},
    {"GeneralUdpExtraStreamOfTheSecondInput",
     R"({"VideoChannel": 9, "VideoStream": "Extra1", "Channel": 1, "DeviceInfo": {"Port": 554,
         "ProtocolType": "General", "VideoInputs": [
             {"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main", "ExtraStreamUrl": "rtsp://a/extra"},
             {"ServiceType": "UDP", "MainStreamUrl": "rtsp://b/main", "ExtraStreamUrl": "rtsp://b/extra"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://b/extra", 1))",
     R"({"port": 554, "url": "rtsp://b/extra"})", "{}", {}},
    {"GeneralMulticastThirdExtraStream",
     R"({"VideoChannel": 9, "VideoStream": "Extra3", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "MCAST", "ExtraStreamUrl": "rtsp://a/extra"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/extra", 2))",
     R"({"port": 0, "url": "rtsp://a/extra"})", "{}", {}},
    {"GeneralUnknownServiceLeavesTheTransportToTheSource",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Channel": 0, "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "QUIC", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", -1))",
     R"({"port": 0, "url": "rtsp://a/main"})", R"({"MainUrl": "rtsp://a/main", "protocol": -1})",
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralServiceOfWrongTypeIsUnknown",
     R"({"VideoChannel": 9, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": 0, "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", -1))",
     R"({"port": 0, "url": "rtsp://a/main"})", R"({"MainUrl": "rtsp://a/main", "protocol": -1})",
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralEncryptedStreamGetsItsParameters",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Encrypt": {"Level": "IFrameWhole", "Algorithm": "3DES",
         "PSK": "0123456789abcdef", "Exchange": "DH", "Unvarnished": true},
         "DeviceInfo": {"ProtocolType": "General",
                        "VideoInputs": [{"ServiceType": "UDP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", 1))",
     R"({"port": 0, "url": "rtsp://a/main"})",
     R"({"EncryptParameters": {"Level": 2, "Algorithm": 2, "KeyPsk": "0123456789abcdef", "KeyPskLen": 16,
                               "KeyExchangeType": 2, "Unvarnished": 1}})",
     {}},
    {"GeneralEncryptedWithUnknownServiceGetsBoth",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Encrypt": {},
         "DeviceInfo": {"ProtocolType": "General", "VideoInputs": [{"MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", -1))",
     R"({"port": 0, "url": "rtsp://a/main"})",
     R"({"MainUrl": "rtsp://a/main", "protocol": -1, "EncryptParameters": {"Level": 0, "Algorithm": 0}})",
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralEncryptNotAnObjectCountsAsEmpty",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Encrypt": "AES",
         "DeviceInfo": {"ProtocolType": "General",
                        "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", 0))",
     R"({"port": 0, "url": "rtsp://a/main"})", R"({"EncryptParameters": {"Level": 0, "Algorithm": 0}})",
     {"Src/CreateStream:N: Encrypt is not an object!\n"}},
    {"GeneralEmptyUrlTextIsStillAUrl",
     R"({"VideoChannel": 9, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": ""}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("", 0))",
     R"({"port": 0, "url": ""})", "{}", {}},
    {"GeneralSnapshotHasNoUrl",
     R"({"VideoChannel": 9, "VideoStream": "Snapshot", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main", "ExtraStreamUrl": "rtsp://a/x"}]}})",
     nullptr, {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr, {}},
    {"GeneralTalkbackHasNoUrl",
     R"({"VideoChannel": 9, "VideoStream": "Talkback", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr, {}},
    {"GeneralWithoutTheStreamsUrlGivesNull",
     R"({"VideoChannel": 9, "VideoStream": "Extra1", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main", "ExtraStreamUrl": null}]}})",
     nullptr, {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr, {}},
    {"GeneralInputIndexBeyondTheInputs",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Channel": 1, "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr,
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralNegativeInputIndex",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Channel": -1, "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr,
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralWithoutInputs",
     R"({"VideoChannel": 9, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General"}})", nullptr,
     {"General.MediaRealStream"}, nullptr, nullptr, nullptr, nullptr,
     {"Src/CreateStream:N: unknown connect  mode !\n"}},
    {"GeneralFactoryReturningNothingIsNotConfigured",
     R"({"VideoChannel": 9, "VideoStream": "Main", "Encrypt": {"Level": "IFrame256"},
         "DeviceInfo": {"ProtocolType": "General",
                        "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, {"General.MediaRealStream"}, "General.MediaRealStream", R"(instanceUrl("rtsp://a/main", 0))",
     R"({"port": 0, "url": "rtsp://a/main"})", nullptr, {}, true},

    // Recorded files.
    {"FileOfMirox3TakesRtspWithTheFamily",
     R"({"Address": "10.0.0.2", "Port": 34567, "UserName": "admin", "Password": "pw", "ProtocolType": "Mirox3"})",
     "rec/a.mp4", {"Mirox3.MediaFileStream"}, "Rtsp.MediaFileStream", R"(create("rec/a.mp4", "Mirox"))",
     R"({"address": "10.0.0.2", "port": 34567, "userName": "admin", "password": "pw", "protocol": "Mirox3.0-RPC"})",
     nullptr, {}},
    {"FileOfMirox2WithoutItsClassTakesRtsp", R"({"Address": "10.0.0.2", "Port": 34567, "ProtocolType": "Mirox2"})",
     "b.mp4", {}, "Rtsp.MediaFileStream", R"(create("b.mp4", "Mirox"))",
     R"({"address": "10.0.0.2", "port": 34567, "protocol": "Mirox2.0-DVRIP"})", nullptr, {}},
    {"FileOfARegisteredProtocolClassIsNotFolded",
     R"({"Address": "10.0.0.2", "Port": 34567, "ProtocolType": "Mirox2"})", "c.mp4", {"Mirox2.MediaFileStream"},
     "Mirox2.MediaFileStream", R"(create("c.mp4", ""))",
     R"({"address": "10.0.0.2", "port": 34567, "protocol": "Mirox2.0-DVRIP"})", nullptr, {}},
    {"FileOfGeneralClass", R"({"Address": "10.0.0.2", "ProtocolType": "General"})", "d.mp4",
     {"General.MediaFileStream"}, "General.MediaFileStream", R"(create("d.mp4", ""))",
     R"({"address": "10.0.0.2", "port": 0})", nullptr, {}},
    {"FileOfOnvifUsesTheHttpPort", R"({"Address": "10.0.0.9", "Port": 554, "HttpPort": 80, "ProtocolType": "Onvif"})",
     "e.mp4", {}, "Rtsp.MediaFileStream", R"(create("e.mp4", "Onvif"))", R"({"address": "10.0.0.9", "port": 80})",
     nullptr, {}},
    {"FileWithNullDescription", "null", "f.mp4", {}, "Rtsp.MediaFileStream", R"(create("f.mp4", ""))",
     R"({"port": 0})", nullptr, {}},
    {"FileFactoryReturningNothingGivesNull", R"({"ProtocolType": "Mirox3"})", "g.mp4", {}, "Rtsp.MediaFileStream",
     R"(create("g.mp4", "Mirox"))", R"({"port": 0, "protocol": "Mirox3.0-RPC"})", nullptr, {}, true},
};

class CreateStreamTableTest : public ::testing::TestWithParam<CreationRow>
{
};

TEST_P(CreateStreamTableTest, CreatesTheRowsSource)
{
	const CreationRow& row = GetParam();
	Infra::CLogCaptureForTesting capture;
	CFakeWorld world(row.extraClasses);
	if (row.factoryRefuses)
		world.refuseCreation();
	const Json::Value config = parseJson(row.config);

	TComPtr<IStreamSource> source =
	    row.fileName ? Helper::createFileStream(row.fileName, config) : Helper::getRealStream(config);

	std::vector<FakeCall> calls = world.log().calls();
	if (!row.clsid) {
		EXPECT_FALSE(source);
		EXPECT_TRUE(calls.empty()) << calls.front();
	} else {
		ASSERT_FALSE(calls.empty()) << "no creation call";
		const FakeCall& made = calls[0];
		EXPECT_EQ(made.clsid, row.clsid);
		EXPECT_EQ(callText(made), row.call);
		EXPECT_EQ(serverJson(made.server), parseJson(row.server)) << made.server.describe();
		if (!made.server.none) {
			EXPECT_EQ(made.server.reserved, 0u);
			EXPECT_EQ(made.server.flag1, 0);
			EXPECT_EQ(made.server.flag2, 1);
		}
		if (row.factoryRefuses) {
			EXPECT_FALSE(source);
		} else {
			ASSERT_TRUE(source);
			EXPECT_EQ(source.get(), static_cast<IStreamSource*>(world.lastSource(row.clsid).get()));
		}
		// After the creation call only the generic path's config call may follow.
		std::vector<FakeCall::Kind> expectedKinds{made.kind};
		if (row.parameters)
			expectedKinds.push_back(FakeCall::config);
		EXPECT_EQ(world.log().kinds(), expectedKinds);
		if (row.parameters && calls.size() > 1) {
			EXPECT_EQ(calls[1].parameters, parseJson(row.parameters)) << calls[1].parameters.toStyledString();
		}
	}
	EXPECT_EQ(creationLogLines(capture), row.logs);
	EXPECT_EQ(capture.all().find("\"pw\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, CreateStreamTableTest, ::testing::ValuesIn(kCreationRows),
                         [](const ::testing::TestParamInfo<CreationRow>& info) {
	                         return std::string(info.param.name);
                         });

// Configurations that cannot name a source: null, a log line where the
// shape is ours to judge, and never a crash or an exception.
struct MalformedRow
{
	const char* name;
	const char* config;     ///< JSON text
	const char* fileName;   ///< createFileStream with this file; nullptr: getRealStream
	const char* logLine;    ///< our one error line (line number as N); nullptr: none
};

std::ostream& operator<<(std::ostream& out, const MalformedRow& row)
{
	return out << row.name;
}

const MalformedRow kMalformedRows[] = {
    {"NullConfig", "null", nullptr, nullptr},
    {"EmptyObject", "{}", nullptr, nullptr},
    {"EmptyArray", "[]", nullptr, nullptr},
    {"ConfigIsAnArray", R"([{"VideoChannel": 0, "VideoStream": "Main"}])", nullptr,
     "Src/CreateStream:N: stream configuration is not an object!\n"},
    {"ConfigIsAText", R"("VideoChannel")", nullptr, "Src/CreateStream:N: stream configuration is not an object!\n"},
    {"ConfigIsANumber", "5", nullptr, "Src/CreateStream:N: stream configuration is not an object!\n"},
    {"ConfigIsABool", "true", nullptr, "Src/CreateStream:N: stream configuration is not an object!\n"},
    {"ChannelMissing", R"({"VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelAsText", R"({"VideoChannel": "0", "VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelUnsigned", R"({"VideoChannel": 18446744073709551615, "VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelBeyondInt", R"({"VideoChannel": 4294967296, "VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelReal", R"({"VideoChannel": 1.0, "VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelBool", R"({"VideoChannel": true, "VideoStream": "Main"})", nullptr, nullptr},
    {"ChannelObject", R"({"VideoChannel": {}, "VideoStream": "Main"})", nullptr, nullptr},
    {"StreamMissing", R"({"VideoChannel": 0})", nullptr, nullptr},
    {"StreamAsNumber", R"({"VideoChannel": 0, "VideoStream": 0})", nullptr, nullptr},
    {"StreamAsArray", R"({"VideoChannel": 0, "VideoStream": ["Main"]})", nullptr, nullptr},
    {"DeviceInfoText", R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": "10.0.0.2"})", nullptr,
     "Src/CreateStream:N: DeviceInfo is not an object!\n"},
    {"DeviceInfoNumber", R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": 3})", nullptr,
     "Src/CreateStream:N: DeviceInfo is not an object!\n"},
    {"DeviceInfoArray", R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": [{"ProtocolType": "Mirox3"}]})",
     nullptr, "Src/CreateStream:N: DeviceInfo is not an object!\n"},
    {"ProtocolNumber", R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": 3}})", nullptr,
     "Src/CreateStream:N: ProtocolType is not a text!\n"},
    {"ProtocolArray", R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": ["General"]}})",
     nullptr, "Src/CreateStream:N: ProtocolType is not a text!\n"},
    {"InputsObject",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": {"0": {"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}}}})",
     nullptr, "Src/CreateStream:N: VideoInputs is not an array!\n"},
    {"InputsEmptyObject",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General", "VideoInputs": {}}})",
     nullptr, "Src/CreateStream:N: VideoInputs is not an array!\n"},
    {"InputsText",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General", "VideoInputs": "x"}})",
     nullptr, "Src/CreateStream:N: VideoInputs is not an array!\n"},
    {"InputNotAnObject",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": ["rtsp://a/main"]}})",
     nullptr, "Src/CreateStream:N: video input 0 is not an object!\n"},
    {"InputIndexAsText",
     R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": "0", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, "Src/CreateStream:N: Channel is not an input index!\n"},
    {"InputIndexFraction",
     R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 0.5, "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, "Src/CreateStream:N: Channel is not an input index!\n"},
    {"InputIndexHuge",
     R"({"VideoChannel": 0, "VideoStream": "Main", "Channel": 1e12, "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"}]}})",
     nullptr, "Src/CreateStream:N: Channel is not an input index!\n"},
    {"UrlNumber",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": 554}]}})",
     nullptr, "Src/CreateStream:N: stream url is not a text!\n"},
    {"UrlObject",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": {"Url": "rtsp://a/main"}}]}})",
     nullptr, "Src/CreateStream:N: stream url is not a text!\n"},
    {"UrlEmptyArray",
     R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "General",
         "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": []}]}})",
     nullptr, nullptr},
    {"FileDescriptionArray", R"([{"ProtocolType": "Mirox3"}])", "a.mp4",
     "Src/CreateStream:N: device description is not an object!\n"},
    {"FileDescriptionText", R"("Mirox3")", "a.mp4", "Src/CreateStream:N: device description is not an object!\n"},
    {"FileProtocolNumber", R"({"ProtocolType": 3})", "a.mp4", "Src/CreateStream:N: ProtocolType is not a text!\n"},
    {"FileProtocolObject", R"({"ProtocolType": {"Name": "Mirox3"}})", "a.mp4",
     "Src/CreateStream:N: ProtocolType is not a text!\n"},
};

class CreateStreamMalformedTest : public ::testing::TestWithParam<MalformedRow>
{
};

TEST_P(CreateStreamMalformedTest, GivesNoSource)
{
	const MalformedRow& row = GetParam();
	Infra::CLogCaptureForTesting capture;
	// Every class is there, so that only the configuration can stand in the way.
	CFakeWorld world({"General.MediaRealStream", "General.MediaFileStream"});
	const Json::Value config = parseJson(row.config);

	TComPtr<IStreamSource> source =
	    row.fileName ? Helper::createFileStream(row.fileName, config) : Helper::getRealStream(config);

	EXPECT_FALSE(source);
	EXPECT_TRUE(world.log().calls().empty()) << world.log().calls().front();
	std::vector<std::string> expected;
	if (row.logLine)
		expected.push_back(row.logLine);
	EXPECT_EQ(creationLogLines(capture), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, CreateStreamMalformedTest, ::testing::ValuesIn(kMalformedRows),
                         [](const ::testing::TestParamInfo<MalformedRow>& info) {
	                         return std::string(info.param.name);
                         });

/// The place of one value in a configuration: member names and array indexes.
struct PathStep
{
	std::string member; ///< empty: an array index
	Json::ArrayIndex index;
};
using Path = std::vector<PathStep>;

void collectPaths(const Json::Value& value, Path& path, std::vector<Path>& paths)
{
	paths.push_back(path);
	if (value.isObject()) {
		for (const std::string& name : value.getMemberNames()) {
			path.push_back(PathStep{name, 0});
			collectPaths(value[name], path, paths);
			path.pop_back();
		}
	} else if (value.isArray()) {
		for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
			path.push_back(PathStep{std::string(), i});
			collectPaths(value[i], path, paths);
			path.pop_back();
		}
	}
}

Json::Value& valueAt(Json::Value& root, const Path& path)
{
	Json::Value* value = &root;
	for (const PathStep& step : path)
		value = step.member.empty() ? &(*value)[step.index] : &(*value)[step.member];
	return *value;
}

// Every value of full configurations, replaced in turn by values of every
// other type: no exception, no crash (the sanitizer builds watch), no secret
// in the log.
TEST(CreateStreamTest, AnyValueAnywhereNeitherThrowsNorLeaks)
{
	CFakeWorld world({"General.MediaRealStream", "General.MediaFileStream"});
	Infra::CLogCaptureForTesting capture;
	const Infra::LogLevel level = Infra::getLogLevel();
	Infra::setLogLevel(Infra::logLevelNone);
	const char* const bases[] = {
	    R"({"VideoChannel": 1, "VideoStream": "Extra1", "Channel": 1,
	        "Encrypt": {"Level": "IFrame256", "Algorithm": "AES", "PSK": "psk-secret", "Exchange": "DH",
	                    "Unvarnished": false},
	        "DeviceInfo": {"Address": "10.0.0.2", "Port": 554, "HttpPort": 80, "UserName": "admin",
	                       "Password": "password-secret", "ProtocolType": "General",
	                       "VideoInputs": [{"ServiceType": "TCP", "MainStreamUrl": "rtsp://a/main"},
	                                       {"ServiceType": "UDP", "ExtraStreamUrl": "rtsp://b/extra"}]}})",
	    R"({"VideoChannel": 0, "VideoStream": "Talkback",
	        "DeviceInfo": {"Address": "10.0.0.2", "Port": 554, "Password": "password-secret",
	                       "ProtocolType": "Mirox3"}})",
	};
	const Json::Value oddValues[] = {Json::Value(),
	                                 Json::Value(5),
	                                 Json::Value(-1),
	                                 Json::Value(1.5),
	                                 Json::Value(Json::Int64(1) << 40),
	                                 Json::Value(Json::UInt64(-1)),
	                                 Json::Value(true),
	                                 Json::Value(""),
	                                 Json::Value("x"),
	                                 Json::Value(Json::arrayValue),
	                                 parseJson("[1]"),
	                                 Json::Value(Json::objectValue),
	                                 parseJson(R"({"a": 1})")};
	size_t attempts = 0;
	for (const char* text : bases) {
		const Json::Value base = parseJson(text);
		std::vector<Path> paths;
		Path path;
		collectPaths(base, path, paths);
		for (const Path& where : paths) {
			for (const Json::Value& odd : oddValues) {
				Json::Value config = base;
				valueAt(config, where) = odd;
				const Json::Value device = config.isObject() ? config["DeviceInfo"] : config;
				Json::Value parameters(Json::objectValue);
				EXPECT_NO_THROW(Helper::getRealStream(config));
				EXPECT_NO_THROW(Helper::createFileStream("a.mp4", device));
				EXPECT_NO_THROW(Helper::buildEncryptParameters(config, parameters));
				++attempts;
			}
		}
	}
	Infra::setLogLevel(level);
	EXPECT_GT(attempts, 300u);
	EXPECT_GT(world.log().calls().size(), 0u);
	EXPECT_EQ(capture.all().find("secret"), std::string::npos);
}

// The configuration logged for an unknown "Level" hides secrets by the
// rule of every log line: user information however the URL is written,
// secret query values and secret members in any letter case.
TEST(CreateStreamTest, TheLoggedConfigurationHidesSecretsHoweverTheyAreWritten)
{
	CFakeWorld world({"General.MediaRealStream"});
	Infra::CLogCaptureForTesting capture;
	const Json::Value config = parseJson(R"({"VideoChannel": 1, "VideoStream": "Main", "Channel": 0,
	    "Encrypt": {"Level": "Bogus", "pSk": "Secret-1"},
	    "DeviceInfo": {"ProtocolType": "General", "PASSWORD": "Secret-2", "VideoInputs": [
	        {"ServiceType": "TCP", "MainStreamUrl": "rtsp:/admin:Secret-3@127.0.0.1:1/x?next=rtsp://h",
	         "ExtraStreamUrl": "rtsp://h/x?user=admin&Password=qp@Secret-4",
	         "Note": "://admin:Secret-5@h/x"}]}})");
	EXPECT_TRUE(Helper::getRealStream(config));
	const std::vector<std::string> lines = creationLogLines(capture);
	ASSERT_EQ(lines.size(), 1u) << capture.all();
	EXPECT_EQ(capture.all().find("Secret"), std::string::npos) << capture.all();
	EXPECT_NE(capture.all().find("rtsp:/***@127.0.0.1:1/x?next=rtsp://h"), std::string::npos) << capture.all();
}

TEST(CreateStreamTest, NoFactoryForTheClassGivesNullQuietly)
{
	Infra::CLogCaptureForTesting capture;
	Infra::setLastError(0);
	EXPECT_FALSE(Helper::getRealStream(parseJson(R"({"VideoChannel": 0, "VideoStream": "Main"})")));
	EXPECT_FALSE(Helper::getRealStream(
	    parseJson(R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "Mirox3"}})")));
	EXPECT_FALSE(Helper::createFileStream("a.mp4", parseJson(R"({"ProtocolType": "Mirox3"})")));
	EXPECT_TRUE(creationLogLines(capture).empty());
	EXPECT_EQ(Infra::getLastError(), 0u);
}

// A live configuration whose class nobody registered is explained once the
// helper's start fails: the class ID and what provides it. A configuration
// that is rejected anyway, or whose class is there, gets no such line.
TEST(CreateStreamTest, MissingSourceClassIsNamedWithWhatProvidesIt)
{
	struct Row
	{
		const char* config;
		bool withLocalEncoder; ///< a factory for "Local.MediaRealStream" is registered
		const char* expected;  ///< a part of the one line, or null for none
	};
	const Row rows[] = {
	    {R"({"VideoChannel": 0, "VideoStream": "Main"})", false,
	     "class ID \"Local.MediaRealStream\": libMiroxMediaSources provides it once the host calls "
	     "initMiroxMediaSources()"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": "Mirox3"}})", false,
	     "class ID \"Rtsp.MediaRealStream\": libMiroxMediaSources"},
	    {R"({"VideoChannel": 0, "VideoStream": "Talkback", "DeviceInfo": {"ProtocolType": "Mirox3"}})", false,
	     "class ID \"Rtp.MediaRealStream\": streamhost serve provides it with --talkback"},
	    {R"({"VideoChannel": 0, "VideoStream": "Main"})", true, nullptr},
	    {R"({"VideoChannel": "0", "VideoStream": "Main"})", false, nullptr},
	    {R"({"VideoChannel": 0, "VideoStream": "Main", "DeviceInfo": {"ProtocolType": 3}})", false, nullptr},
	    {R"([1, 2])", false, nullptr},
	};
	for (const Row& row : rows) {
		std::unique_ptr<CFakeStreamSourceFactory> local;
		if (row.withLocalEncoder)
			local.reset(new CFakeStreamSourceFactory("Local.MediaRealStream"));
		Infra::CLogCaptureForTesting capture;
		Helper::reportMissingRealStreamSource(parseJson(row.config));
		size_t named = 0;
		for (const Infra::LogLine& line : capture.lines())
			named += line.text.find("no stream source component is registered") != std::string::npos ? 1 : 0;
		if (row.expected) {
			EXPECT_EQ(named, 1u) << row.config << "\n" << capture.all();
			EXPECT_TRUE(capture.contains(row.expected)) << row.config << "\n" << capture.all();
		} else {
			EXPECT_EQ(named, 0u) << row.config << "\n" << capture.all();
		}
	}
}

TEST(CreateStreamTest, EveryCallCreatesAfresh)
{
	CFakeWorld world({});
	const Json::Value config = parseJson(R"({"VideoChannel": 1, "VideoStream": "Main"})");
	TComPtr<IStreamSource> first = Helper::getRealStream(config);
	TComPtr<IStreamSource> second = Helper::getRealStream(config);
	ASSERT_TRUE(first && second);
	EXPECT_NE(first.get(), second.get());
	EXPECT_EQ(world.log().count(FakeCall::instance), 2u);
}

TEST(CreateStreamTest, IsStreamSourceClassMatchesRegisteredNamesExactly)
{
	CFakeStreamSourceFactory factory("General.MediaRealStream");
	EXPECT_TRUE(Helper::isStreamSourceClass("General.MediaRealStream"));
	EXPECT_FALSE(Helper::isStreamSourceClass("general.MediaRealStream"));
	EXPECT_FALSE(Helper::isStreamSourceClass("General.MediaRealStrea"));
	EXPECT_FALSE(Helper::isStreamSourceClass(""));
}

TEST(CreateStreamTest, ParseDeviceInfoPointsIntoTheDescription)
{
	const Json::Value device = parseJson(R"({"Address": "10.0.0.2", "Port": 554, "UserName": "u", "Password": "p",
	                                         "ProtocolType": "Mirox2"})");
	Component::ServerInfo server = {};
	server.url = "stale";
	Helper::parseDeviceInfo(device, server);
	// The record borrows the description's texts: no copies, no ownership.
	EXPECT_EQ(server.address, device["Address"].asCString());
	EXPECT_EQ(server.userName, device["UserName"].asCString());
	EXPECT_EQ(server.password, device["Password"].asCString());
	EXPECT_EQ(server.port, 554u);
	EXPECT_STREQ(server.protocol, "Mirox2.0-DVRIP");
	EXPECT_EQ(server.url, nullptr);
	EXPECT_EQ(server.flag1, 0);
	EXPECT_EQ(server.flag2, 1);
}

} // namespace
} // namespace Testing
} // namespace Stream
} // namespace Mirox
