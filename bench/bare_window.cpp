// The anchor for the program's start-up: a bare SDL2 + OpenGL 3 window of the program's size
// that clears itself to the page colour, swaps once and then waits for events until closed.
// Built with BARE_WINDOW_TEXTURED=1 it also draws one quad over the window through the
// program's renderer's shaders and state (blending, scissor, a linearly filtered atlas-sized
// texture): the least any OpenGL user interface pays for its first frame.
#define GL_GLEXT_PROTOTYPES
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstddef>
#include <vector>

#ifndef BARE_WINDOW_TEXTURED
// Defaulting to 0 gives the macro a value in either build: main tests it with a plain if, so both
// variants are compiled whichever is chosen.
#define BARE_WINDOW_TEXTURED 0
#endif

namespace {

// The window, the quad, the scissor box and the projection all take their size from these two, so
// they must change together.
constexpr int kWidth = 1080;
constexpr int kHeight = 780;

// GLSL 1.30 is the shading language of OpenGL 3.0, the context version main asks for.
const char* const kVertexShader = R"(#version 130
uniform mat4 ProjMtx;
in vec2 Position;
in vec2 UV;
in vec4 Color;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
    Frag_UV = UV;
    Frag_Color = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);
}
)";

const char* const kFragmentShader = R"(#version 130
uniform sampler2D Texture;
in vec2 Frag_UV;
in vec4 Frag_Color;
out vec4 Out_Color;
void main() {
    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);
}
)";

// Interleaved and 20 bytes long: position at offset 0, texture coordinates at 8, colour at 16. The
// attribute pointers below rely on this layout.
struct Vertex {
    float x, y, u, v;
    unsigned char rgba[4];
};

GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Compiles the shaders, uploads a white texture of the first atlas' size and a quad of the
// page colour over the window, and leaves everything bound for drawing it.
void prepare_textured_quad() {
    // Needs a current OpenGL context, so main calls it only after SDL_GL_MakeCurrent.
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragmentShader));
    glLinkProgram(program);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
    // the texture would be incomplete and not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // White texels multiply the vertex colour by 1 and so leave it unchanged.
    const std::vector<unsigned char> white(512 * 256 * 4, 255);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());

    // Two triangles sharing the diagonal from top left to bottom right; the six vertices match the
    // count given to glDrawArrays.
    const Vertex quad[] = {
        {0, 0, 0, 0, {15, 17, 21, 255}},          {kWidth, 0, 1, 0, {15, 17, 21, 255}},
        {kWidth, kHeight, 1, 1, {15, 17, 21, 255}}, {0, 0, 0, 0, {15, 17, 21, 255}},
        {kWidth, kHeight, 1, 1, {15, 17, 21, 255}}, {0, kHeight, 0, 1, {15, 17, 21, 255}},
    };
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    // Bound before the attribute calls, which record their state in the current vertex array; each
    // pointer also captures the buffer bound at that moment.
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
    // The shaders fix no locations, so the linker assigns them and they can be asked for only
    // after glLinkProgram.
    const auto attribute = [program](const char* name) {
        return static_cast<GLuint>(glGetAttribLocation(program, name));
    };
    glEnableVertexAttribArray(attribute("Position"));
    glEnableVertexAttribArray(attribute("UV"));
    glEnableVertexAttribArray(attribute("Color"));
    glVertexAttribPointer(attribute("Position"), 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(attribute("UV"), 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(offsetof(Vertex, u)));
    // GL_TRUE scales bytes to 0..1: 15 becomes 15/255, the same value the clear colour uses.
    glVertexAttribPointer(attribute("Color"), 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                          reinterpret_cast<void*>(offsetof(Vertex, rgba)));

    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // With the quad's alpha of 1 the result is the source colour alone, though blending stays
    // enabled.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    // The scissor box limits glClear as well as the quad.
    glScissor(0, 0, kWidth, kHeight);
    // glUniform calls act on the program in use, so this comes before them.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "Texture"), 0);
    // Column-major, with y pointing down: x becomes 2x/1080 - 1 and y becomes 1 - 2y/780, so (0,
    // 0) maps to (-1, 1) and (1080, 780) to (1, -1).
    const float projection[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0,
                                  0,             0, -1, 0, -1, 1,             0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "ProjMtx"), 1, GL_FALSE, projection);
}

}  // namespace

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    // These attributes take effect only if set before the window and context are created.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window =
        SDL_CreateWindow("bare window", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth,
                         kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        return 1;
    }
    SDL_GL_MakeCurrent(window, context);
    if (BARE_WINDOW_TEXTURED) {
        prepare_textured_quad();
    }
    bool done = false;
    while (!done) {
        glClearColor(15 / 255.0f, 17 / 255.0f, 21 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (BARE_WINDOW_TEXTURED) {
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        SDL_GL_SwapWindow(window);
        SDL_Event event;
        // Blocks until an event arrives, so the first frame is swapped without waiting for one,
        // and each later event that does not close the window draws one more.
        if (SDL_WaitEvent(&event) &&
            (event.type == SDL_QUIT ||
             (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))) {
            done = true;
        }
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
