#define SQ(x) ((x) * (x))
#define CAT(a, b) a##b
#define STR(x) #x
#define V4(...) float4(__VA_ARGS__)
struct V { float4 p : POSITION; };
uniform float4 U; uniform float A[4]; uniform int I;
float4 main(V v) : TARGET { float4 CAT(val, ue) = V4(1, 2, 3, 4); return SQ(CAT(val, ue)) + DEFINED; }
