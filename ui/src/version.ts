// The version text; the same "0.8.1" stands in the native side's context, pipe and user agent.
export const APP_VERSION = "0.8.1";
