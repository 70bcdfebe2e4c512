#include "support/desktop_notice.h"

#include <gtest/gtest.h>

#include <chrono>

#include "standin/notice_bus.h"

namespace glintridge {
namespace {

using namespace std::chrono_literals;

TEST(DesktopNotice, ReachesTheNotificationServiceWithNameAndIcon) {
    standin::NoticeBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.serve());
    const DesktopNotice notice{"다운로드 완료", "다운로드 3장\n중복 1장 스킵 · 실패 0장"};
    EXPECT_TRUE(show_desktop_notice(notice, bus.address()));
    const auto received = bus.notices(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "GlintRidge");
    EXPECT_EQ(received[0].app_icon, "glintridge");
    EXPECT_EQ(received[0].summary, notice.title);
    EXPECT_EQ(received[0].body, notice.body);
    EXPECT_EQ(received[0].image_width, 64);
    EXPECT_EQ(received[0].image_height, 64);
}

// Without a service, or without a bus, the notice is simply not shown.
TEST(DesktopNotice, WithoutAServiceOrBusGivesFalse) {
    // The bus runs but serve() is not called, so the first notice below meets a bus with no
    // service on it.
    standin::NoticeBus bus;
    ASSERT_TRUE(bus.running());
    EXPECT_FALSE(show_desktop_notice({"다운로드 완료", "본문"}, bus.address()));
    EXPECT_FALSE(show_desktop_notice({"다운로드 완료", "본문"}, "unix:path=/nonexistent/bus"));
    EXPECT_FALSE(show_desktop_notice({"다운로드 완료", "본문"}, "not an address"));
}

TEST(DesktopNotice, TextThatIsNotUtf8IsRefusedNotSent) {
    standin::NoticeBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.serve());
    // The bytes FF and FE never occur in UTF-8; the 200 ms give a notice sent by mistake time to
    // show up.
    EXPECT_FALSE(show_desktop_notice({"다운로드 완료", "\xFF\xFE"}, bus.address()));
    EXPECT_TRUE(bus.notices(1, 200ms).empty());
}

}  // namespace
}  // namespace glintridge
