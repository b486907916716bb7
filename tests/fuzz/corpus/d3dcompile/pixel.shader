Texture2D image; SamplerState s;
struct V { float4 p : SV_Position; float2 uv : TEXCOORD0; };
float4 main(V v) : SV_Target { float4 c = image.Sample(s, v.uv); for (int i = 0; i < 2; i++) c.x++; return c * DEFINED; }
