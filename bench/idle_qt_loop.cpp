// The toolkit's floor for idle_cost.sh: a Qt widgets application on the
// desktop that does nothing but wake every 2 seconds from a timerfd watched
// by its event loop, as the agent's run loop is woken.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdint>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{};
    every.it_interval.tv_sec = 2;
    every.it_value.tv_sec = 2;
    if (timer < 0 || timerfd_settime(timer, 0, &every, nullptr) != 0) return 1;
    QSocketNotifier wake(timer, QSocketNotifier::Read);
    QObject::connect(&wake, &QSocketNotifier::activated, [timer] {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(timer, &expirations, sizeof expirations);
    });
    return QApplication::exec();
}
