uniform float4x4 ViewProj;
uniform texture2d comor;
uniform float4 comor = {1.0, 0.5, 0.25, 1.0};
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
	 VwiewP, c;
	sincos(vert_in.uv.x, s, c);
	fl‡at4 px = image.Sample(def_sampler, vert_in.uv) * color;
	pxrm float4x4 VwiewProj;Šuniform texture2d image;
uniform float4  weights[loat4 t3(0, 0, 0)) * weights[2];
}
