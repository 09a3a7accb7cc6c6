// For tests: the client started in a scene, over an in-memory mailbox
// document, in an off-screen session of the scene's window size, after its
// first update turn.
#pragma once

#include <memory>
#include <string>

#include "app/mail_app.h"
#include "app/scenes.h"
#include "runtime/persist/document.h"
#include "runtime/ui/host/headless.h"

namespace mail::app {

struct SceneWindow {
    std::unique_ptr<MailApp> app;
    std::shared_ptr<runtime::persist::Doc> doc;
    std::unique_ptr<runtime::ui::HeadlessSession> session;

    explicit SceneWindow(const std::string& scene) {
        doc = std::make_shared<runtime::persist::Doc>(runtime::persist::Doc::open_in_memory());
        app = MailApp::scene_start(scene);
        runtime::ui::HeadlessOptions o;
        o.launch.scene = scene;
        o.state = runtime::ui::AppState::hold(doc);
        session = std::make_unique<runtime::ui::HeadlessSession>(*app, scene_window_size(scene), std::move(o));
        session->turn();
    }
    ~SceneWindow() {
        // The session drives the app: it goes first.
        session.reset();
        app.reset();
    }
    SceneWindow(const SceneWindow&) = delete;
    SceneWindow& operator=(const SceneWindow&) = delete;

    bool key(const std::string& name, bool shift = false) {
        runtime::ui::KeyEvent ev;
        ev.key = name;
        ev.mods.shift = shift;
        return session->key(ev);
    }
};

}  // namespace mail::app
