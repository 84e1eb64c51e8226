// The web view facility: named JavaScript handlers that know the calling
// frame, and the web process extension set-up. Keeps this library non-empty.
