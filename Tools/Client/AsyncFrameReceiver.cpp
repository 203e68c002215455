/*
 * Passes frames and tasks from any thread to one worker through a single queue guarded by m_mutex.
 * receive() decides under the lock whether a frame is queued or dropped, and run() takes entries
 * out in order and calls the consumer with the lock released. stop() sets a flag that run() sees
 * once it wakes, then joins the thread.
 */
#include "AsyncFrameReceiver.h"

#include <pthread.h>

namespace Mirox {
namespace StreamHost {

namespace {

const int kKeyframeType = 'I';
const int kAudioType = 'A';

bool isVideo(int type)
{
	return type == 'I' || type == 'P' || type == 'B';
}

} // namespace

CAsyncFrameReceiver::CAsyncFrameReceiver(const std::string& name, Consumer consumer)
    : CAsyncFrameReceiver(name, std::move(consumer), Limits())
{
}

CAsyncFrameReceiver::CAsyncFrameReceiver(const std::string& name, Consumer consumer, Limits limits)
    : m_name(name), m_consumer(std::move(consumer)), m_limits(limits)
{
	// Started in the body, when all members that run() uses are initialised.
	m_thread = std::thread(&CAsyncFrameReceiver::run, this);
}

CAsyncFrameReceiver::~CAsyncFrameReceiver()
{
	stop(false);
}

void CAsyncFrameReceiver::receive(const Stream::CMediaFrame& frame)
{
	if (!frame.valid())
		return;
	const int type = frame.getType();
	const size_t bytes = frame.getSize();
	Infra::CPlainGuard lock(m_mutex);
	if (m_stopping)
		return;
	// Counted before the type is checked, so auxiliary frames raise received() without appearing
	// in delivered() or dropped().
	++m_received;
	const bool room = m_queuedFrames < m_limits.maxFrames && m_queuedBytes + bytes <= m_limits.maxBytes;
	if (isVideo(type)) {
		if (m_waitForKeyframe && type != kKeyframeType) {
			++m_dropped;
			return;
		}
		if (!room) {
			// Frames after a lost one would decode against a missing picture.
			m_waitForKeyframe = true;
			++m_dropped;
			return;
		}
		m_waitForKeyframe = false;
	} else if (type != kAudioType) {
		// Auxiliary frames are of no use to streamhost's consumers.
		return;
	} else if (!room) {
		++m_dropped;
		return;
	}
	m_queue.push_back(Entry{frame, nullptr});
	++m_queuedFrames;
	m_queuedBytes += bytes;
	m_wake.notify_one();
}

void CAsyncFrameReceiver::post(std::function<void()> task)
{
	Infra::CPlainGuard lock(m_mutex);
	// Tasks bypass the limits and do not touch the frame and byte counts.
	m_queue.push_back(Entry{Stream::CMediaFrame(), std::move(task)});
	m_wake.notify_one();
}

void CAsyncFrameReceiver::stop(bool drain)
{
	{
		Infra::CPlainGuard lock(m_mutex);
		// The first call decides about draining; a later one, such as the destructor's, only joins
		// if that is still needed.
		if (!m_stopping) {
			m_stopping = true;
			m_drain = drain;
		}
		m_wake.notify_one();
	}
	// The lock is released by now, because run() needs it to finish.
	if (m_thread.joinable())
		m_thread.join();
}

void CAsyncFrameReceiver::run()
{
	// Linux limits thread names to 15 characters and refuses longer ones, hence the cut.
	pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
	Infra::CPlainLock lock(m_mutex);
	for (;;) {
		while (!m_stopping && m_queue.empty())
			m_wake.wait(lock.native());
		// An empty queue here means that stopping was requested, so the thread ends only after
		// every entry was handled or dropped.
		if (m_queue.empty())
			break;
		Entry entry = std::move(m_queue.front());
		m_queue.pop_front();
		const bool isFrame = !entry.task;
		if (isFrame) {
			--m_queuedFrames;
			m_queuedBytes -= entry.frame.getSize();
			if (m_stopping && !m_drain) {
				++m_dropped;
				continue;
			}
		}
		// A slow consumer must not hold the lock, or receive() would block the delivering thread.
		lock.unlock();
		if (isFrame)
			m_consumer(entry.frame);
		else
			entry.task();
		// The frame's packet goes back before the lock is taken again.
		entry = Entry();
		lock.lock();
		if (isFrame)
			++m_delivered;
	}
}

uint64_t CAsyncFrameReceiver::received() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_received;
}

uint64_t CAsyncFrameReceiver::delivered() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_delivered;
}

uint64_t CAsyncFrameReceiver::dropped() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_dropped;
}

size_t CAsyncFrameReceiver::queued() const
{
	Infra::CPlainGuard lock(m_mutex);
	return m_queuedFrames;
}

} // namespace StreamHost
} // namespace Mirox
