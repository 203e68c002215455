#include "MediaFrameQueue.h"

#include "Infra/Assert.h"
#include "Infra/Mutex.h"
#include "Infra/ThreadAnnotations.h"
#include "Memory/PacketManager.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace Mirox {
namespace Stream {

namespace {

// Counts are in frames; pool levels are the free share of the packet pool in
// 1/1024 units (1024 = all free).
const int kMinLimitFrames = 5;
const int kDropKeepsFrames = 5;
const int kHalvingLevel = 299;
const int kTrickleLevel = 199;
const int kTrickleDropFrames = 25;
const unsigned int kFullLevel = 1024;
const unsigned int kLevelUnitsPerPool = 1024;
// The pool is sampled when the put counter exceeds this, i.e. on every 65th put.
const unsigned int kPutsBetweenSamples = 64;
// A smaller pool (none configured) cannot be divided into level units.
const uint32_t kMinSampledPoolBytes = 1024;

// The ring of frame slots. Every slot is made at construction; push and pop
// only assign and reset packet handles. Callers hold the queue's mutex for
// every call; only size() may be read without it (it is atomic for that).
class CCircularQueue
{
public:
	explicit CCircularQueue(int maxSize)
		: m_queue(new CMediaFrame[maxSize]), m_maxSize(maxSize), m_head(0), m_tail(0), m_size(0), m_firstSeq(0),
		  m_nextSeq(0)
	{
	}
	~CCircularQueue() { emptyOut(); }
	CCircularQueue(const CCircularQueue&) = delete;
	CCircularQueue& operator=(const CCircularQueue&) = delete;

	int maxSize() const { return m_maxSize; }
	int size() const { return m_size.load(std::memory_order_relaxed); }
	long long firstSeq() const { return m_firstSeq; }
	long long nextSeq() const { return m_nextSeq; }

	void push(const CMediaFrame& frame)
	{
		int size = this->size();
		MIROX_ASSERT(size < m_maxSize);
		if (size >= m_maxSize) {
			return;
		}
		m_queue[m_tail] = frame;
		m_size.store(size + 1, std::memory_order_relaxed);
		++m_nextSeq;
		m_tail = advance(m_tail, 1);
	}

	void pop(int n)
	{
		int size = this->size();
		MIROX_ASSERT(n > 0 && n <= size);
		if (n <= 0 || n > size) {
			return;
		}
		for (int i = 0; i < n; ++i) {
			m_queue[advance(m_head, i)].reset();
		}
		m_size.store(size - n, std::memory_order_relaxed);
		m_firstSeq += n;
		m_head = advance(m_head, n);
	}

	const CMediaFrame& element(int i) const
	{
		MIROX_ASSERT(i >= 0 && i < size());
		if (i < 0 || i >= size()) {
			return emptyFrame();
		}
		return m_queue[advance(m_head, i)];
	}

	const CMediaFrame& bySequence(long long seq) const { return element(static_cast<int>(seq - m_firstSeq)); }

	const CMediaFrame& back() const
	{
		MIROX_ASSERT(size() > 0);
		if (size() <= 0) {
			return emptyFrame();
		}
		return m_queue[advance(m_tail, m_maxSize - 1)];
	}

	// The test hook behind continueNumberingAtForTesting; numbers never go back.
	void continueNumberingAt(long long seq)
	{
		MIROX_ASSERT(seq >= m_nextSeq);
		if (seq < m_nextSeq) {
			return;
		}
		emptyOut();
		m_firstSeq = seq;
		m_nextSeq = seq;
	}

	// Drops every frame; the next frame still gets the next number.
	void emptyOut()
	{
		if (size() > 0) {
			pop(size());
		}
		m_head = 0;
		m_tail = 0;
		m_size.store(0, std::memory_order_relaxed);
		m_firstSeq = m_nextSeq;
	}

private:
	int advance(int slot, int n) const
	{
		return static_cast<int>((static_cast<long long>(slot) + n) % m_maxSize);
	}

	// What a broken requirement hands back in place of a slot.
	static const CMediaFrame& emptyFrame()
	{
		static const CMediaFrame empty;
		return empty;
	}

	std::unique_ptr<CMediaFrame[]> m_queue;
	int m_maxSize;
	int m_head;
	int m_tail;
	std::atomic<int> m_size;
	// 64 bits: a live channel at 50 frames a second passes 2^31 frames in
	// about 500 days, and readers compare numbers across that point; 2^63
	// is never reached, so -1 stays free for "the newest frame".
	long long m_firstSeq;
	long long m_nextSeq;
};

// The free share of the packet pool, shared by all queues of the process.
// Asking the packet manager on every put would put it in every frame's path,
// so the level is refreshed on every 65th put only, counted over all queues;
// which put refreshes it does not matter.
std::atomic<unsigned int> g_memoryLevel{kFullLevel};
std::atomic<unsigned int> g_putsSinceSample{0};

unsigned int readMemoryLevel()
{
	unsigned int puts = g_putsSinceSample.load(std::memory_order_relaxed);
	unsigned int next;
	do {
		next = puts + 1 > kPutsBetweenSamples ? 0 : puts + 1;
	} while (!g_putsSinceSample.compare_exchange_weak(puts, next, std::memory_order_relaxed));
	if (next == 0) {
		Memory::CPacketManager* manager = Memory::CPacketManager::instance();
		uint32_t poolBytes = manager->getBufferSize();
		if (poolBytes >= kMinSampledPoolBytes) {
			g_memoryLevel.store(manager->getFreeSize() / (poolBytes / kLevelUnitsPerPool), std::memory_order_relaxed);
		}
	}
	return g_memoryLevel.load(std::memory_order_relaxed);
}

// The halve-then-trickle rule: how many of the oldest frames a put drops for
// the packet pool's sake. A pool at kHalvingLevel or below halves the queue
// once and arms a hold-off of that many puts, so one shortage does not empty
// the queue put after put; during the hold-off only a pool at kTrickleLevel
// or below drops more, kTrickleDropFrames a put. A drop leaves at least
// kDropKeepsFrames frames when more are held, and takes one of 4 or 5.
// `dropHoldoff` is the queue's countdown; this sets it when the queue halves.
int halveThenTrickleDropCount(int size, unsigned int level, int& dropHoldoff)
{
	int drop;
	if (dropHoldoff > 0) {
		if (level > static_cast<unsigned int>(kTrickleLevel)) {
			return 0;
		}
		drop = kTrickleDropFrames;
	} else {
		if (level > static_cast<unsigned int>(kHalvingLevel)) {
			return 0;
		}
		drop = size >> 1;
		dropHoldoff = drop;
		if (drop == 0) {
			return 0;
		}
	}
	if (size - kDropKeepsFrames < drop) {
		drop = size - kDropKeepsFrames;
		if (drop <= 0) {
			drop = size >> 2;
		}
	}
	return drop;
}

} // namespace

struct CMediaFrameQueue::Internal
{
	explicit Internal(int capacity) : queue(capacity), maxCount(capacity), dropHoldoff(0) {}

	Infra::CMutex mutex;
	CCircularQueue queue MIROX_GUARDED_BY(mutex);
	// Between kMinLimitFrames and the capacity.
	int maxCount MIROX_GUARDED_BY(mutex);
	// Puts left in the hold-off after a halving; goes below 0 once it is over.
	int dropHoldoff MIROX_GUARDED_BY(mutex);
};

CMediaFrameQueue::CMediaFrameQueue(int maxCount)
	: m_internal(new Internal(maxCount < kMinLimitFrames ? kMinLimitFrames : maxCount))
{
}

CMediaFrameQueue::~CMediaFrameQueue()
{
	delete m_internal;
}

void CMediaFrameQueue::putFrame(const CMediaFrame& frame)
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	MIROX_ASSERT(d.maxCount >= 1);
	if (d.queue.size() > d.maxCount) {
		d.queue.pop(d.queue.size() - d.maxCount);
	}
	int drop = halveThenTrickleDropCount(d.queue.size(), readMemoryLevel(), d.dropHoldoff);
	if (drop > 0) {
		d.queue.pop(drop);
	}
	if (d.queue.size() == d.queue.maxSize()) {
		d.queue.pop(1);
	}
	d.queue.push(frame);
	// Only the sign matters once the hold-off is over; stop before it would overflow.
	if (d.dropHoldoff > std::numeric_limits<int>::min()) {
		--d.dropHoldoff;
	}
}

void CMediaFrameQueue::limit(int maxCount)
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	int newLimit = maxCount < kMinLimitFrames ? kMinLimitFrames : maxCount;
	if (newLimit > d.queue.maxSize()) {
		newLimit = d.queue.maxSize();
	}
	d.maxCount = newLimit;
	if (d.queue.size() > newLimit) {
		d.queue.pop(d.queue.size() - newLimit);
	}
}

// Lock-free on purpose: a size only for display and rough checks.
int CMediaFrameQueue::count() const MIROX_NO_THREAD_SAFETY_ANALYSIS
{
	return m_internal->queue.size();
}

void CMediaFrameQueue::clear()
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	d.queue.emptyOut();
}

CMediaFrame CMediaFrameQueue::getFrame(long long& seq, long long& lost) const
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	lost = 0;
	if (d.queue.size() == 0) {
		return CMediaFrame();
	}
	long long first = d.queue.firstSeq();
	long long next = d.queue.nextSeq();
	if (seq == -1) {
		seq = next - 1;
	}
	if (seq < first) {
		// A reader starting from 0 begins at the oldest frame; it has missed nothing it asked for.
		if (seq != 0) {
			lost = first - seq;
		}
		seq = first;
	}
	if (seq < next) {
		CMediaFrame frame = d.queue.bySequence(seq);
		++seq;
		return frame;
	}
	return CMediaFrame();
}

long long CMediaFrameQueue::getPreFrameSn(int seconds) const
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	int size = d.queue.size();
	if (size == 0) {
		return 0;
	}
	// Millisecond times compared as 32-bit differences, so a wrap of the low word does not matter.
	uint32_t newest = static_cast<uint32_t>(d.queue.back().getPts(CMediaFrame::ptsPresentation));
	int32_t window = static_cast<int32_t>(static_cast<uint32_t>(seconds) * 1000u);
	for (int i = 0; i < size; ++i) {
		const CMediaFrame& frame = d.queue.element(i);
		if (!frame.valid()) {
			return d.queue.firstSeq() + i;
		}
		uint32_t pts = static_cast<uint32_t>(frame.getPts(CMediaFrame::ptsPresentation));
		if (static_cast<int32_t>(newest - pts) <= window) {
			return d.queue.firstSeq() + i;
		}
	}
	return d.queue.nextSeq();
}

void CMediaFrameQueue::resetMemoryLevelForTesting()
{
	g_putsSinceSample.store(0, std::memory_order_relaxed);
	g_memoryLevel.store(kFullLevel, std::memory_order_relaxed);
}

void CMediaFrameQueue::continueNumberingAtForTesting(long long nextSeq)
{
	Internal& d = *m_internal;
	Infra::CGuard guard(d.mutex);
	d.queue.continueNumberingAt(nextSeq);
}

} // namespace Stream
} // namespace Mirox
