uniform float weights[4];
uniform texture2d image;
sampler_state point_clamp { Filter = Point; };
struct VertInOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
float4 main(VertInOut vert_in) : TARGET
{
	int i = 0; return float4(0, 0, 0, 1) + weights[i]++;
}
