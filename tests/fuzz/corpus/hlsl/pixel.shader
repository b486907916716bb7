uniform float4x4 ViewProj;
uniform texture2d image;
uniform float4 color = {1.0, 0.5, 0.25, 1.0};
uniform float weights[8];
sampler_state def_sampler {
	Filter   = Linear;
	AddressU = Clamp;
	AddressV = Wrap;
	BorderColor = 0xFF00FF00;
};
struct VertInOut {
	float4 pos : POSITION;
	float2 uv  : TEXCOORD0;
};
float4 main(VertInOut vert_in) : TARGET
{
	float s, c;
	sincos(vert_in.uv.x, s, c);
	float4 px = image.Sample(def_sampler, vert_in.uv) * color;
	px.rgb = lerp(px.rgb, saturate(px.bgr), frac(s + c));
	return px + image.Load(int3(0, 0, 0)) * weights[2];
}
