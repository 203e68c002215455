// What one frame costs on the live path: from the source's delivery thread
// through the real stream helper to every receiver, with and without the
// pre-record queue. The source here calls the helper's frame procedure
// directly on the benchmark thread, so only the helper's own work is timed.
#include "RealStreamHelper.h"

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include "Component/Factory.h"
#include "Infra/Log.h"

namespace Mirox {
namespace Stream {
namespace {

using Infra::TFunction1;

/// A live source that hands frames to its started procedure on demand.
class CDirectSource : public IStreamSource
{
public:
	void destroy() override { delete this; }
	Infra::CVersion getVersion() override { return Infra::CVersion("DirectSource", 1, 0, 0, "", ""); }
	bool start(TFunction1<void, const CMediaFrame&> proc) override
	{
		m_proc = proc;
		return true;
	}
	bool stop(TFunction1<void, const CMediaFrame&>) override
	{
		m_proc = TFunction1<void, const CMediaFrame&>();
		return true;
	}
	bool pause() override { return true; }
	bool resume() override { return true; }
	bool setSpeed(float) override { return true; }
	bool seek(int, Infra::CFile::SeekPosition) override { return true; }
	bool seekByTime(const Infra::CTime&) override { return true; }
	bool stepFrame(int, bool) override { return true; }
	bool getTime(Infra::CTime&) override { return true; }
	bool getSpeed(float&) override { return true; }
	bool getError(int&) override { return true; }
	bool config(const Json::Value&) override { return true; }

	void deliver(const CMediaFrame& frame) { m_proc(frame); }

private:
	TFunction1<void, const CMediaFrame&> m_proc;
};

class CDirectSourceFactory : public IStreamSource::IFactory
{
public:
	CDirectSourceFactory() { registerFactory(IStreamSource::interfaceName()); }
	~CDirectSourceFactory() override { unregisterFactory(IStreamSource::interfaceName()); }
	const char* clsid() const override { return "Local.MediaRealStream"; }
	IStreamSource* create(const std::string&, const std::string&) override { return nullptr; }
	IStreamSource* instance(int, StreamType, const std::string&) override
	{
		m_last = new CDirectSource;
		return m_last;
	}
	IStreamSource* instance(const char*, int) override { return nullptr; }

	CDirectSource* m_last = nullptr;
};

/// A receiver that touches the frame as a cheap consumer would.
struct CountingReceiver
{
	void onFrame(const CMediaFrame& frame) { bytes += frame.getSize(); }
	unsigned long long bytes = 0;
};

// range(0): receivers; range(1): pre-record frames (0: off).
void BM_FrameToReceivers(benchmark::State& state)
{
	Infra::setLogLevel(Infra::logLevelWarn);
	CDirectSourceFactory factory;
	Json::Value config;
	config["VideoChannel"] = 0;
	config["VideoStream"] = "Main";
	auto helper = Component::TComPtr<CRealStreamHelper>::adopt(CRealStreamHelper::create(config));
	std::vector<CountingReceiver> receivers(static_cast<size_t>(state.range(0)));
	for (CountingReceiver& receiver : receivers)
		helper->attach(TFunction1<void, const CMediaFrame&>(&CountingReceiver::onFrame, &receiver));
	helper->adjustPreCount(static_cast<int>(state.range(1)));

	CMediaFrame frame(20000); // a 720p P-frame at about 4 Mbit/s
	frame.setType('P');
	for (auto _ : state)
		factory.m_last->deliver(frame);
	state.SetItemsProcessed(state.iterations());

	for (CountingReceiver& receiver : receivers)
		helper->detach(TFunction1<void, const CMediaFrame&>(&CountingReceiver::onFrame, &receiver), true);
}
BENCHMARK(BM_FrameToReceivers)
	->ArgNames({"receivers", "prerecord"})
	->Args({1, 0})
	->Args({16, 0})
	->Args({16, 125})
	->Args({16, 1680});

} // namespace
} // namespace Stream
} // namespace Mirox

int main(int argc, char** argv)
{
	return BenchSupport::runAndCompare(argc, argv, {});
}
