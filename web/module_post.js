// Hands the page's host Emscripten's GL layer: the host makes the WebGL2
// context through it and registers its own textures in its tables, so that
// a texture or framebuffer name in a record means the same object to the
// host and to the plugin.
Module['GL'] = GL;
