/*
 * Keeps WebKit's reply and script context referenced until the answer's owner lets go; resolve and
 * reject both end in send, which passes on one answer.
 */
#include "app/shell/bridge_reply.h"

namespace vyk::app::shell {

namespace {

struct Held {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean release(gpointer data) {
  auto* held = static_cast<Held*>(data);
  webkit_script_message_reply_unref(held->reply);
  g_object_unref(held->context);
  delete held;
  // Removes the idle source after one run; a second would free `held` twice.
  return G_SOURCE_REMOVE;
}

}  // namespace

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

BridgeReply::~BridgeReply() {
  auto* held = new Held{reply_, context_};
  // True just in the thread now running the default main loop; elsewhere the holder, which
  // outlives this object, waits for an idle callback.
  if (g_main_context_is_owner(g_main_context_default())) {
    release(held);
  } else {
    g_idle_add(&release, held);
  }
}

void BridgeReply::resolve(const nlohmann::json& value) {
  resolve(JsonText(value));
}

void BridgeReply::resolve(const JsonText& value) {
  // The value is already written; it is placed into the answer as it is, never parsed again.
  send(R"({"ok":true,"value":)" + value.text + "}");
}

void BridgeReply::reject(const std::string& error) {
  send(JsonText(nlohmann::json{{"ok", false}, {"error", error}}).text);
}

void BridgeReply::send(const std::string& text) {
  // Sets the flag and reads its old value in one step, so a second call returns here.
  if (answered_.exchange(true)) return;
  JSCValue* value = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace vyk::app::shell
